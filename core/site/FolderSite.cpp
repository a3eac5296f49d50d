#include "site/FolderSite.h"

#include <array>
#include <fstream>
#include <stdexcept>

#include "site/ExeHtmlSite.h"
#include "util/Ascii.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The entry of folder named like name: the exact one when it exists,
// otherwise the last of those equal but for letter case (the package keeps
// the last of equal names, in the order a build sorts them).
std::optional<fs::path> FindChild(const fs::path &folder, std::string_view name) {
  std::error_code ec;
  fs::path exact = folder / fs::path(std::string(name));
  if (fs::exists(fs::symlink_status(exact, ec))) {
    return exact;
  }
  std::optional<std::string> best;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string child = it->path().filename().string();
    if (SameText(child, name) && (!best || child > *best)) {
      best = child;
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return folder / *best;
}

} // namespace

TFolderSite::TFolderSite(fs::path folder, std::string rootName, std::string configText, TSiteExclusions exclusions)
    : FFolder(std::move(folder)), FRootName(std::move(rootName)), FConfigText(std::move(configText)),
      FExclusions(std::move(exclusions)) {}

std::optional<fs::path> TFolderSite::Resolve(std::string_view name) const {
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos || !SameText(name.substr(0, slash), FRootName)) {
    return std::nullopt;
  }
  fs::path current = FFolder;
  // The path inside the folder as the disk spells it, which the build's
  // rules are matched against.
  std::string relative;
  std::string_view rest = name.substr(slash + 1);
  while (true) {
    const std::size_t next = rest.find('/');
    const std::string_view part = rest.substr(0, next);
    // A package holds no empty, "." or ".." names, nor backslashes.
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    std::optional<fs::path> child = FindChild(current, part);
    if (!child) {
      return std::nullopt;
    }
    current = std::move(*child);
    relative += (relative.empty() ? "" : "/") + current.filename().string();
    // Every level but the last is a folder; the last must be a file.
    if (IsLeftOut(relative, next != std::string_view::npos)) {
      return std::nullopt;
    }
    if (next == std::string_view::npos) {
      break;
    }
    rest = rest.substr(next + 1);
  }
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(current, ec))) {
    return std::nullopt; // folders are no entries of a package
  }
  return current;
}

int TFolderSite::FindFile(std::string_view name) const noexcept {
  try {
    if (SameText(name, ConfigEntryName)) {
      return 0;
    }
    const std::optional<fs::path> file = Resolve(name);
    if (!file) {
      return -1;
    }
    const std::lock_guard lock(FLock);
    const auto [it, added] = FIndexes.emplace(*file, static_cast<int>(FIndexes.size()) + 1);
    return it->second;
  } catch (...) {
    return -1; // out of memory: as if there were no such file
  }
}

void TFolderSite::ExtractToStream(std::string_view name, TStream &stream) const {
  if (SameText(name, ConfigEntryName)) {
    stream.WriteBuffer(std::as_bytes(std::span(FConfigText.data(), FConfigText.size())));
    return;
  }
  const std::optional<fs::path> file = Resolve(name);
  if (!file) {
    return;
  }
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + file->string());
  }
  std::array<char, 64 * 1024> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    const auto count = static_cast<std::size_t>(in.gcount());
    if (count > 0) {
      stream.WriteBuffer(std::as_bytes(std::span(buffer.data(), count)));
    }
  }
  if (in.bad()) {
    throw std::runtime_error("cannot read " + file->string());
  }
}

} // namespace velmora
