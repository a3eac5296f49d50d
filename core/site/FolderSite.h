#pragma once

// The site straight from the author's folder, for development: the entries a
// package built from that folder would hold, read from the disk at each
// request, so an edit shows at the next load without building anything.
//
// The package's layout is kept: "vel-config" at the root (the configuration
// text given here) and the folder's files under "ROOT/". Names are matched
// as the package matches them (ASCII letters without regard to case), and
// what a build leaves out by default is not served either: hidden files and
// folders (a name starting with ".") and node_modules folders.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "archive/AbZipKit.h"

namespace velmora {

class TFolderSite final : public archive::IAbEntrySource {
public:
  TFolderSite(std::filesystem::path folder, std::string rootName, std::string configText);

  [[nodiscard]] int FindFile(std::string_view name) const noexcept override;
  void ExtractToStream(std::string_view name, TStream &stream) const override;

  [[nodiscard]] const std::filesystem::path &Folder() const noexcept { return FFolder; }
  [[nodiscard]] const std::string &RootName() const noexcept { return FRootName; }

  // Whether a name inside the folder is one that a build leaves out.
  [[nodiscard]] static bool IsLeftOut(std::string_view name) noexcept;

private:
  // The file a package path names, or nothing (also for the configuration).
  [[nodiscard]] std::optional<std::filesystem::path> Resolve(std::string_view name) const;

  std::filesystem::path FFolder;
  std::string FRootName;
  std::string FConfigText;
  // Each file found gets an index of its own for as long as the site lives,
  // as each entry of a package has one; 0 is the configuration.
  mutable std::mutex FLock;
  mutable std::map<std::filesystem::path, int> FIndexes;
};

} // namespace velmora
