#pragma once

// The site package object: the archive reader opened over the package that
// the executable carries, and the configuration parsed from its "vel-config"
// entry. One instance per process, ExeHtmlSite, created during start-up before
// any window and freed at the end; it is only read, never written.

#include <functional>
#include <memory>
#include <string_view>

#include "archive/AbZipKit.h"
#include "site/ElfResources.h"
#include "site/IniFile.h"
#include "util/Stream.h"

namespace velmora {

// The package is the RCDATA resource "VELDATA"; its configuration is the entry
// "vel-config" at the archive's root, beside the site's root folder.
inline constexpr std::string_view PackageResourceType = ResourceTypeRcData;
inline constexpr std::string_view PackageResourceName = "VELDATA";
inline constexpr std::string_view ConfigEntryName = "vel-config";

// The invalid-package failure's box.
inline constexpr std::string_view InvalidPackageText = "This is not a valid Windows application";
inline constexpr std::string_view InvalidPackageTitle = "Error";

// Opens a read-only stream over the executable's resource (TYPE, NAME). Raises
// EResNotFound when there is none.
using TResourceOpener = std::function<std::unique_ptr<TStream>(std::string_view type, std::string_view name)>;

class TExeHtmlSite {
public:
  // Opens the package that openResource gives and parses its configuration.
  // An empty package shows the "Error" box and raises
  // EApplicationTerminate(0); a missing resource or one that is not a ZIP
  // archive raises the resource's or the archive reader's error.
  explicit TExeHtmlSite(const TResourceOpener &openResource);
  // The site served from source instead of a package (the author's folder
  // while the app is developed); the configuration is its "vel-config".
  explicit TExeHtmlSite(std::shared_ptr<const archive::IAbEntrySource> source);
  TExeHtmlSite(const TExeHtmlSite &) = delete;
  TExeHtmlSite &operator=(const TExeHtmlSite &) = delete;
  // Frees the configuration, then the reader, then the resource stream.
  ~TExeHtmlSite();

  [[nodiscard]] archive::TAbZipKit &ZipFile() const noexcept { return *FZipFile; }
  [[nodiscard]] const TMemIniFile &IniFile() const noexcept { return *FIniFile; }

private:
  // Declared in the reverse of the order of release, so that a constructor
  // that fails half way releases them in that order too.
  std::unique_ptr<TStream> FResourceStream; // read by FZipFile, lives as long as it
  std::unique_ptr<archive::TAbZipKit> FZipFile;
  std::unique_ptr<TMemIniFile> FIniFile;
};

// The process-wide site package, set and cleared by the program's start-up
// and shutdown.
extern std::unique_ptr<TExeHtmlSite> ExeHtmlSite;

} // namespace velmora
