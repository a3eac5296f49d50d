#include "site/FileRules.h"

#include <algorithm>

#include "util/Ascii.h"
#include "util/CaseMapping.h"
#include "util/Unicode.h"

namespace velmora {

namespace {

constexpr std::string_view SiteScheme = "vel://";

// The end of pattern matched at pos of text, or npos. Letter case is compared
// character by character in the simple upper-case mapping, as the system's
// case-insensitive string rules do.
std::size_t MatchNoCaseAt(std::string_view text, std::size_t pos, std::string_view pattern) noexcept {
  std::size_t p = 0;
  while (p < pattern.size()) {
    if (pos >= text.size()) {
      return std::string_view::npos;
    }
    const char32_t a = NextUtf8Char(text, pos);
    const char32_t b = NextUtf8Char(pattern, p);
    if (a != b && SimpleUpper(a) != SimpleUpper(b)) {
      return std::string_view::npos;
    }
  }
  return pos;
}

// An empty setting is no list at all; otherwise it is split at each single
// space.
TArrayStrings ExtensionList(const std::string &setting) {
  return setting.empty() ? TArrayStrings() : TStrUtils::ExplodeStrings(" ", setting);
}

// An element names an extension only when it is not empty: the empty
// elements that doubled or trailing spaces leave in a list would otherwise
// match every link without an extension, ordinary pages included.
std::size_t CountNaming(const TArrayStrings &list, const std::string &extension) {
  return static_cast<std::size_t>(std::count_if(
      list.begin(), list.end(), [&](const std::string &element) { return !element.empty() && element == extension; }));
}

} // namespace

std::string TLinkRequest::SaveFilter() const {
  return AsciiUpper(Extension) + "|*." + Extension;
}

TFileRules::TFileRules(TFileRulesSettings settings, std::string programDir)
    : FAppRootDir(std::move(settings.AppRootDir)), FSaveList(ExtensionList(settings.ExtractExts)),
      FExecuteList(ExtensionList(settings.ExecuteExts)), FProgramDir(WithTrailingSlash(std::move(programDir))) {}

std::string TFileRules::ExtractFileExt(std::string_view path) {
  const std::size_t at = path.find_last_of(".\\:");
  if (at == std::string_view::npos || path[at] != '.') {
    return {};
  }
  return std::string(path.substr(at));
}

std::string TFileRules::SafeExtension(std::string_view extension) {
  std::string safe(extension);
  const auto unsafe = [](char c) { return c == '/' || c == '\0'; };
  std::replace_if(safe.begin(), safe.end(), unsafe, '_');
  return safe;
}

bool TFileRules::ClimbsOut(std::string_view relative) noexcept {
  int depth = 0;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (part == "..") {
      if (--depth < 0) {
        return true;
      }
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return false;
}

bool TFileRules::HoldsNul(std::string_view path) noexcept {
  return path.find('\0') != std::string_view::npos;
}

std::string TFileRules::RemoveAllNoCase(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = MatchNoCaseAt(text, pos, pattern);
    if (end != std::string_view::npos) {
      pos = end;
      continue;
    }
    const std::size_t start = pos;
    (void)NextUtf8Char(text, pos);
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string TFileRules::CollapseDoubleSlashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      ++i;
    }
  }
  return out;
}

TOpenFileTarget TFileRules::OpenTarget(std::string_view filePath) const {
  const std::string relative = TStrUtils::RemoveSideSlashes(filePath);
  TOpenFileTarget target;
  if (HoldsNul(relative)) {
    target.NamesNothing = true;
    return target;
  }
  if (!ClimbsOut(relative)) {
    target.Local = FProgramDir + relative;
  }
  target.PackagePath = FAppRootDir + "/" + relative;
  return target;
}

std::string TFileRules::PackagedPath(std::string_view path) const {
  std::string packagePath = FAppRootDir + "/" + TStrUtils::RemoveSideSlashes(path);
  return HoldsNul(packagePath) ? std::string() : packagePath;
}

std::string TFileRules::LocalCandidateOfLink(const std::string &packagePath) const {
  // The site's folder name goes wherever it stands; what remains is a path
  // relative to the program folder, "/"-separated as the link is.
  const std::string relative = RemoveAllNoCase(packagePath, FAppRootDir);
  if (ClimbsOut(relative)) {
    return {};
  }
  return CollapseDoubleSlashes(FProgramDir + relative);
}

TLinkRequest TFileRules::Link(std::string_view url) const {
  TLinkRequest request;
  if (MatchNoCaseAt(url, 0, SiteScheme) == std::string_view::npos || (FSaveList.empty() && FExecuteList.empty())) {
    return request;
  }
  request.Extension = ExtractFileExt(url);
  if (!request.Extension.empty()) {
    request.Extension.erase(0, 1);
  }
  request.SaveOffers = CountNaming(FSaveList, request.Extension);
  request.ExecuteRuns = CountNaming(FExecuteList, request.Extension);
  if (!request.Taken()) {
    return request;
  }
  // The link as it is: no percent-decoding, and a query stays part of it.
  request.PackagePath = TStrUtils::RemoveSideSlashes(RemoveAllNoCase(url, SiteScheme));
  if (request.ExecuteRuns > 0) {
    request.LocalCandidate = LocalCandidateOfLink(request.PackagePath);
  }
  return request;
}

} // namespace velmora
