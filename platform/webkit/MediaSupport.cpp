/*
 * Prepares a web context so that its web processes can play the app's packaged audio and video.
 * The running executable's package is located through its ELF resource section, or in development
 * mode the author's folder is used, and either is described by a TMediaPackage.
 * EnablePackagedMedia then makes a private folder and writes the built-in extension library into
 * it. It also adds the package's schemes to the environment variable the media player reads, and
 * hands the context a variant dictionary saying where the package lies. The noexcept overload
 * wraps all of this and turns any exception into one line on standard error.
 */
#include "webkit/MediaSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "BuildConfig.h"
#include "MappedFile.h"
#include "desktop/SysUtils.h"
#include "gtk/CallbackGuard.h"
#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "util/SysExceptions.h"

namespace velmora::platform {

namespace {

// WebKit's media player refuses URLs of schemes outside its own list; this
// variable, read by each web process at its start, adds schemes to it
// (comma-separated).
constexpr const char *AllowedProtocolsVariable = "WEBKIT_GST_ALLOWED_URI_PROTOCOLS";
// The folder and file name under the run folder; MakeExtensionFolder creates the folder and it
// receives this one library.
constexpr std::string_view ExtensionFolder = "media";
constexpr std::string_view ExtensionFile = "velmora-media.so";

// Appends each scheme not yet in the comma-separated list, keeping what the environment already
// held. For example, with "file,http" set and schemes {"vel"}, ",file,http," contains no ",vel,",
// so the value becomes "file,http,vel". Because padded is rebuilt on each turn, a second "vel" in
// schemes is found and skipped.
void AllowSchemes(const std::vector<std::string> &schemes) {
  const char *existing = g_getenv(AllowedProtocolsVariable);
  std::string value = existing != nullptr ? existing : "";
  for (const std::string &scheme : schemes) {
    const std::string padded = "," + value + ",";
    if (padded.find("," + scheme + ",") == std::string::npos) {
      value += value.empty() ? scheme : "," + scheme;
    }
  }
  // Set in this process's environment, so it reaches the web processes this process starts
  // afterwards.
  g_setenv(AllowedProtocolsVariable, value.c_str(), TRUE);
}

// A folder of its own: WebKit loads every library in the folder it is given,
// and the run folder also holds copies of packaged files.
std::string MakeExtensionFolder(const std::string &runFolder) {
  std::string folder = runFolder;
  if (!folder.empty() && folder.back() != '/') {
    folder += '/';
  }
  folder += ExtensionFolder;
  // mkdir also fails when the folder already exists, so it must not exist yet; a new folder is
  // owner-only (0700, less the umask).
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int code = errno;
    throw EFCreateError("Cannot create " + folder + ": " + std::strerror(code));
  }
  return folder;
}

void WriteExtension(const std::string &path, std::span<const std::byte> bytes) {
  // O_EXCL refuses an existing file and O_NOFOLLOW a symbolic link at the path, so the bytes only
  // go into a file this call creates, with owner read and write only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int code = errno;
    throw EFCreateError("Cannot create " + path + ": " + std::strerror(code));
  }
  std::size_t done = 0;
  int code = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried, a short write moves on by what was written, and
    // a zero-byte write counts as EIO so the loop cannot spin.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      code = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The result of close is checked too, since it can report a write error; the first error found
  // is kept, and the partly written file is removed before throwing.
  if (::close(fd) != 0 && code == 0) {
    code = errno;
  }
  if (code != 0) {
    ::unlink(path.c_str());
    throw EInOutError("Cannot write " + path + ": " + std::strerror(code), code);
  }
}

} // namespace

TMediaPackage ExecutablePackage(std::string password) {
  TMediaPackage package;
  package.Path = "/proc/" + std::to_string(::getpid()) + "/exe";
  const sys::TFileHandle file = sys::TFileHandle::OpenRead(package.Path);
  // The headers are read through a mapping of the whole file, which touches
  // only the pages they lie in.
  const sys::TMappedFile whole(file, 0, sys::RegularFileSize(file, package.Path), package.Path);
  // Only the section's location is kept, as Offset and Size within the file at Path; the mapping
  // is dropped on return, and the web process reads the bytes itself.
  const auto range = FindElfSection(whole.Bytes(), ResourceSectionName(PackageResourceType, PackageResourceName));
  if (!range) {
    throw EResNotFound(PackageResourceName);
  }
  package.Offset = range->Offset;
  package.Size = range->Size;
  package.Password = std::move(password);
  return package;
}

void EnablePackagedMedia(WebKitWebContext *context, const std::string &runFolder, const TMediaPackage &package) {
  const std::string folder = MakeExtensionFolder(runFolder);
  WriteExtension(folder + "/" + std::string(ExtensionFile), MediaExtensionBytes());
  AllowSchemes(package.Schemes);

  GVariantBuilder schemes;
  g_variant_builder_init(&schemes, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string &scheme : package.Schemes) {
    g_variant_builder_add(&schemes, "s", scheme.c_str());
  }
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&data, "{sv}", "schemes", g_variant_builder_end(&schemes));
  // A non-empty Folder means development mode: the dictionary names the folder, its root name and
  // the exclusion rules instead of the package file's path, offset, size and password.
  if (!package.Folder.empty()) {
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string &pattern : package.Exclusions.Patterns) {
      g_variant_builder_add(&patterns, "s", pattern.c_str());
    }
    g_variant_builder_add(&data, "{sv}", "folder", g_variant_new_string(package.Folder.c_str()));
    g_variant_builder_add(&data, "{sv}", "root", g_variant_new_string(package.RootName.c_str()));
    g_variant_builder_add(&data, "{sv}", "exclude", g_variant_builder_end(&patterns));
    g_variant_builder_add(&data, "{sv}", "include-hidden", g_variant_new_boolean(package.Exclusions.IncludeHidden));
  } else {
    g_variant_builder_add(&data, "{sv}", "package", g_variant_new_string(package.Path.c_str()));
    g_variant_builder_add(&data, "{sv}", "offset", g_variant_new_uint64(package.Offset));
    g_variant_builder_add(&data, "{sv}", "size", g_variant_new_uint64(package.Size));
    g_variant_builder_add(&data, "{sv}", "password", g_variant_new_string(package.Password.c_str()));
  }
  // Floating: the context takes it.
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_builder_end(&data));
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

// The one point where a failure to set up packaged media becomes a warning:
// the app runs on, without them.
void EnablePackagedMedia(WebKitWebContext *context, TTemporalFiles &files, const TFolderSite *folder) noexcept {
  try {
    TMediaPackage package;
    // A folder site means development mode: the package fields stay empty and ExecutablePackage is
    // not called.
    if (folder != nullptr) {
      package.Folder = folder->Folder().string();
      package.RootName = folder->RootName();
      package.Exclusions = folder->Exclusions();
    } else {
      package = ExecutablePackage(build::PackagePassword);
    }
    // Every throwing step comes before the two context setters, so a failure leaves the context
    // with neither the user data nor the extension folder.
    EnablePackagedMedia(context, files.RunFolder(TSysUtils::GetTemporalDir()), package);
  } catch (...) {
    std::fprintf(stderr, "velmora: packaged audio and video will not play: %s\n", CallbackFailureText().c_str());
  }
}

} // namespace velmora::platform
