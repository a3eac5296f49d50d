#pragma once

// What a build leaves out of the author's site folder, and so what the
// development mode does not serve either: what runs is what ships.
//
// By default hidden names (a leading ".", which covers .git, .hg, .svn and
// .DS_Store) and node_modules folders are left out; IncludeHidden keeps them.
// Each pattern (velmora-pack's --exclude) leaves out what it matches:
// - a pattern without "/" matches a name at any depth;
// - one with "/" the whole path from the site folder's top (a leading "/"
//   is the top itself);
// - "*", "?" and "[...]" do not match "/" (see util/Glob.h);
// - a pattern ending in "/" matches folders only.
// What is inside a left-out folder is left out with it.

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct TSiteExclusions {
  bool IncludeHidden = false;
  std::vector<std::string> Patterns;

  // Whether name (one folder level) is left out by default.
  [[nodiscard]] static bool IsLeftOutByDefault(std::string_view name, bool folder) noexcept;
  // Whether pattern matches relative, a path inside the site folder ("/"
  // between names, none at either end).
  [[nodiscard]] static bool Matches(std::string_view pattern, std::string_view relative, bool folder) noexcept;
  // Whether a pattern leaves relative out (its folders are not looked at).
  [[nodiscard]] bool Excluded(std::string_view relative, bool folder) const noexcept;
  // Whether relative itself is left out, by default or by a pattern.
  [[nodiscard]] bool LeftOut(std::string_view relative, bool folder) const noexcept;
};

} // namespace velmora
