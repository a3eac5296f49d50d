#pragma once

// The site straight from the author's folder, for development: the entries a
// package built from that folder would hold, read from the disk at each
// request, so an edit shows at the next load without building anything.
//
// The package's layout is kept: "vel-config" at the root (the configuration
// text given here) and the folder's files under "ROOT/". Names are matched
// as the package matches them (ASCII letters without regard to case), and
// what a build with the same rules leaves out is not served either (see
// SiteExclusions.h: by default hidden files and folders and node_modules
// folders).

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "archive/AbZipKit.h"
#include "site/SiteExclusions.h"

namespace velmora {

class TFolderSite final : public archive::IAbEntrySource {
public:
  TFolderSite(std::filesystem::path folder, std::string rootName, std::string configText,
              TSiteExclusions exclusions = {});

  [[nodiscard]] int FindFile(std::string_view name) const noexcept override;
  void ExtractToStream(std::string_view name, TStream &stream) const override;

  [[nodiscard]] const std::filesystem::path &Folder() const noexcept { return FFolder; }
  [[nodiscard]] const std::string &RootName() const noexcept { return FRootName; }

  [[nodiscard]] const TSiteExclusions &Exclusions() const noexcept { return FExclusions; }
  // The file of the folder that a package path names, or nothing when a
  // package built from the folder would not hold it (the configuration
  // included). Readers that need the file itself (the media source reads
  // at any offset) take it from here.
  [[nodiscard]] std::optional<std::filesystem::path> FileOf(std::string_view name) const { return Resolve(name); }
  // Whether a path inside the folder ("/" between names) is one that the
  // build leaves out.
  [[nodiscard]] bool IsLeftOut(std::string_view relative, bool folder) const noexcept {
    return FExclusions.LeftOut(relative, folder);
  }

private:
  // The file a package path names, or nothing (also for the configuration).
  [[nodiscard]] std::optional<std::filesystem::path> Resolve(std::string_view name) const;

  std::filesystem::path FFolder;
  std::string FRootName;
  std::string FConfigText;
  TSiteExclusions FExclusions;
  // Each file found gets an index of its own for as long as the site lives,
  // as each entry of a package has one; 0 is the configuration.
  mutable std::mutex FLock;
  mutable std::map<std::filesystem::path, int> FIndexes;
};

} // namespace velmora
