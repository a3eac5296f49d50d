#pragma once

// Packaged <audio> and <video>: WebKit's media player runs in the web
// process and hands the element's URL to GStreamer, which needs a source
// element for the app's scheme there. The runtime carries that element as a
// web-process extension (platform/webext) and, before the first view exists,
// writes it to the run's private folder and points the web context at it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "site/FolderSite.h"
#include "util/TemporalFiles.h"

namespace velmora::platform {

// Where the web processes read the package from.
struct TMediaPackage {
  std::string Path;         // the file that holds the package
  std::uint64_t Offset = 0; // where the ZIP archive starts in it
  std::uint64_t Size = 0;   // its length
  std::string Password;     // reaches the web process only through WebKit's IPC
  std::vector<std::string> Schemes{"vel"};
  // Development mode: the author's folder in place of a package (Path empty),
  // with the root folder's name and the build's rules for what it leaves out.
  std::string Folder;
  std::string RootName;
  TSiteExclusions Exclusions;
};

// The extension's bytes, built into this layer.
[[nodiscard]] std::span<const std::byte> MediaExtensionBytes() noexcept;

// The package of the running executable: its resource section, read through
// /proc/<this process>/exe, which stays valid when the file is renamed or
// replaced. Raises the resource reader's errors.
[[nodiscard]] TMediaPackage ExecutablePackage(std::string password);

// Writes the extension into the folder "media" of runFolder (owner-only),
// lets the media player take the package's schemes, and gives context the
// folder and the package. Call before the context's first web view: web
// processes started earlier have no packaged media. Raises EFCreateError or
// EInOutError when the extension cannot be written.
void EnablePackagedMedia(WebKitWebContext *context, const std::string &runFolder, const TMediaPackage &package);

// The same for the runtime: the running executable's package and the build's
// password, or in development mode the author's folder, the extension in the
// run folder of files (made now if need be).
// Failures only take packaged media away; they are reported on standard
// error and the program goes on.
void EnablePackagedMedia(WebKitWebContext *context, TTemporalFiles &files,
                         const TFolderSite *folder = nullptr) noexcept;

} // namespace velmora::platform
