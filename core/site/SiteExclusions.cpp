/*
 * Decides what a build leaves out. LeftOut applies the default rule to the last name of the path,
 * then Excluded, which tries each pattern through Matches. Matches drops a trailing "/" (which
 * makes the pattern match folders only) and a leading "/".
 */
#include "site/SiteExclusions.h"

#include <algorithm>

#include "util/Glob.h"

namespace velmora {

bool TSiteExclusions::IsLeftOutByDefault(std::string_view name, bool folder) noexcept {
  return name.starts_with('.') || (folder && name == "node_modules");
}

bool TSiteExclusions::Matches(std::string_view pattern, std::string_view relative, bool folder) noexcept {
  if (pattern.ends_with('/')) {
    if (!folder) {
      return false;
    }
    pattern.remove_suffix(1);
  }
  if (pattern.starts_with('/')) {
    pattern.remove_prefix(1);
  }
  if (pattern.find('/') == std::string_view::npos) {
    const std::size_t slash = relative.rfind('/');
    // A pattern without "/" is matched against the last name only. For example, "*.log" against
    // "logs/a.log" compares "a.log".
    return GlobMatch(pattern, relative.substr(slash == std::string_view::npos ? 0 : slash + 1), false);
  }
  // For example, "/build/out" becomes "build/out" and must match the whole relative path.
  return GlobMatch(pattern, relative, true);
}

bool TSiteExclusions::Excluded(std::string_view relative, bool folder) const noexcept {
  return std::any_of(Patterns.begin(), Patterns.end(),
                     [&](const std::string &pattern) { return Matches(pattern, relative, folder); });
}

bool TSiteExclusions::LeftOut(std::string_view relative, bool folder) const noexcept {
  const std::size_t slash = relative.rfind('/');
  const std::string_view name = relative.substr(slash == std::string_view::npos ? 0 : slash + 1);
  return (!IncludeHidden && IsLeftOutByDefault(name, folder)) || Excluded(relative, folder);
}

} // namespace velmora
