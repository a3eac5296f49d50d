#include "desktop/FileActions.h"
#include "util/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "ExeResources.h"
#include "desktop/SysUtils.h"
#include "site/ResStrings.h"
#include "util/Ascii.h"
#include "util/MessageBox.h"
#include "util/StrUtils.h"
#include "util/SysExceptions.h"
#include "util/TempCopies.h"
#include "util/Unicode.h"

namespace velmora::platform {

namespace {

constexpr std::string_view SiteScheme = "vel://";
constexpr std::string_view DefaultMessageTitle = "Error";
constexpr int MaxNameDraws = 100;

std::string OwnFolder() {
  const std::string exe = sys::ExecutablePath();
  return exe.empty() ? std::string("./") : WithTrailingSlash(std::filesystem::path(exe).parent_path().string());
}

// Letter case is compared character by character in the simple upper-case
// mapping, as the system's case-insensitive string rules do.
std::size_t MatchNoCaseAt(std::string_view text, std::size_t pos, std::string_view pattern) {
  std::size_t p = 0;
  while (p < pattern.size()) {
    if (pos >= text.size()) {
      return std::string_view::npos;
    }
    const char32_t a = NextUtf8Char(text, pos);
    const char32_t b = NextUtf8Char(pattern, p);
    if (a != b && g_unichar_toupper(a) != g_unichar_toupper(b)) {
      return std::string_view::npos;
    }
  }
  return pos;
}

// text without any occurrence of pattern, letter case aside; an empty
// pattern removes nothing.
std::string RemoveAllNoCase(std::string_view text, std::string_view pattern) {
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

// Every "//" becomes "/", in one pass from the left (so "///" becomes "//").
std::string CollapseDoubleSlashes(std::string_view text) {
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

// Whether the ".." parts of a relative path climb above its starting folder.
bool ClimbsOut(std::string_view relative) {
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

// A NUL would end the path for the system and leave a shorter one
// ("..\0" naming the parent folder): such a path names nothing.
bool HoldsNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

bool PathExists(const std::string &path) {
  struct stat info {};
  return !HoldsNul(path) && ::stat(path.c_str(), &info) == 0;
}

// A file, that is anything but a folder.
bool FileExists(const std::string &path) {
  struct stat info {};
  return !HoldsNul(path) && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// An empty setting is no list at all; otherwise it is split at each single
// space.
TArrayStrings ExtensionList(const std::string &setting) {
  return setting.empty() ? TArrayStrings() : TStrUtils::ExplodeStrings(" ", setting);
}

// An element names an extension only when it is not empty: the empty
// elements that doubled or trailing spaces leave in a list would otherwise
// match every link without an extension, ordinary pages included.
bool Names(const std::string &element, const std::string &extension) {
  return !element.empty() && element == extension;
}

[[noreturn]] void RaiseCreateError(const std::string &path, int error) {
  throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

[[noreturn]] void RaiseWriteError(const std::string &path, int error) {
  throw EInOutError("Cannot write file \"" + path + "\". " + std::strerror(error), error);
}

// Writes bytes over the existing file target: emptied, then written from the
// start. Its links, owner and permissions stay; a write that fails halfway
// leaves a part of the bytes. False, with errno set, when the file cannot be
// opened for writing (nothing is changed then).
bool WriteInPlace(const std::string &target, std::span<const std::byte> bytes) {
  // Not blocking: a FIFO put there since the check must not hang the program.
  TFileDescriptor file(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.Get() < 0) {
    return false;
  }
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (::ftruncate(file.Get(), 0) != 0 || !WriteAll(file.Get(), bytes) || ::fsync(file.Get()) != 0) {
    RaiseWriteError(target, errno);
  }
  if (!file.Close()) {
    RaiseWriteError(target, errno);
  }
  return true;
}

bool IsRegularFile(const std::string &target) {
  struct stat info {};
  return ::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Replaces target with bytes so that, where it can, target is either
// untouched or complete: the bytes go to a new file beside it, which is
// renamed over it only once they are all on the disk. A file that target
// replaces passes its permissions on; a new one gets the usual ones (0666
// less the umask).
//
// The target is written in place instead when its file must stay the same
// file (see MustKeepTheFile), when the new file cannot take the group of the
// one it replaces, and when its folder takes no new file or no rename but
// the target itself can be written (a writable file in a folder of another
// user's, a folder with the sticky bit).
void ReplaceFile(const std::string &target, std::span<const std::byte> bytes) {
  if (MustKeepTheFile(target)) {
    if (!WriteInPlace(target, bytes)) {
      RaiseCreateError(target, errno);
    }
    return;
  }
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

  for (int draw = 0; draw < MaxNameDraws; ++draw) {
    const std::string part = folder + "." + TStrUtils::RandomString(10) + ".part";
    TFileDescriptor file(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.Get() < 0) {
      if (errno == EEXIST || errno == EINTR) {
        continue;
      }
      const int error = errno;
      if (IsRegularFile(target) && WriteInPlace(target, bytes)) {
        return;
      }
      RaiseCreateError(target, error);
    }
    // The group that the replaced file belongs to stays its group; where the
    // new file cannot take it, the target is written in place.
    struct stat made {};
    if (replaces &&
        (::fstat(file.Get(), &made) != 0 ||
         (made.st_gid != existing.st_gid && ::fchown(file.Get(), static_cast<uid_t>(-1), existing.st_gid) != 0))) {
      file.Close();
      ::unlink(part.c_str());
      if (!WriteInPlace(target, bytes)) {
        RaiseCreateError(target, errno);
      }
      return;
    }
    const bool written = (!replaces || ::fchmod(file.Get(), existing.st_mode & 0777) == 0) &&
                         WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0;
    if (!file.Close() || !written) {
      ::unlink(part.c_str());
      throw EWriteError();
    }
    if (::rename(part.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(part.c_str());
      if (IsRegularFile(target) && WriteInPlace(target, bytes)) {
        return;
      }
      RaiseCreateError(target, error);
    }
    return;
  }
  RaiseCreateError(target, EEXIST);
}

// The extension as part of a file name in one folder: "/" and NUL, which
// would make the name a path through other folders or cut it, become "_".
std::string SafeExtension(std::string_view extension) {
  std::string safe(extension);
  for (char &c : safe) {
    if (c == '/' || c == '\0') {
      c = '_';
    }
  }
  return safe;
}

} // namespace

// Whether an existing target must keep its file (inode) when it is
// replaced: a file with other names (hard links), one reached through a
// symbolic link, and one that belongs to another user. Writing a new file
// and renaming it over such a target would split it from its other names,
// replace the link by a plain file, or make the file ours.
bool MustKeepTheFile(const std::string &target) {
  struct stat link {};
  struct stat file {};
  if (::lstat(target.c_str(), &link) != 0 || ::stat(target.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
    return false;
  }
  return S_ISLNK(link.st_mode) || file.st_nlink > 1 || file.st_uid != ::geteuid();
}

TPackagedFileActions::TPackagedFileActions(archive::TAbZipKit &zipFile, TFileActionsSettings settings,
                                           std::unique_ptr<ISaveDialog> saveDialog, TFileActionsEnvironment environment)
    : FZipFile(zipFile), FAppRootDir(std::move(settings.AppRootDir)), FExtractExts(std::move(settings.ExtractExts)),
      FExecuteExts(std::move(settings.ExecuteExts)),
      FMessageTitle(settings.MessageTitle.empty() ? std::string(DefaultMessageTitle)
                                                  : std::move(settings.MessageTitle)),
      FProgramDir(environment.ProgramDir.empty() ? OwnFolder() : WithTrailingSlash(std::move(environment.ProgramDir))),
      FTemporalDir(WithTrailingSlash(environment.TemporalDir.empty() ? TSysUtils::GetTemporalDir()
                                                                     : std::move(environment.TemporalDir))),
      FShellOpen(environment.ShellOpen ? std::move(environment.ShellOpen) : TShellOpenFunc(&TSysUtils::ShellOpen)),
      FTemporalList(environment.TemporalList),
      FFileSaveDialog(saveDialog ? std::move(saveDialog) : std::make_unique<TGtkSaveDialog>()) {}

TPackagedFileActions::~TPackagedFileActions() {
  if (FSoundStarted) {
    TSysUtils::StopCurrentSound();
  }
}

std::string TPackagedFileActions::ExtractFileExt(std::string_view path) {
  const std::size_t at = path.find_last_of(".\\:");
  if (at == std::string_view::npos || path[at] != '.') {
    return {};
  }
  return std::string(path.substr(at));
}

std::string TPackagedFileActions::LocalCandidateOfLink(const std::string &packagePath) const {
  // The site's folder name goes wherever it stands; what remains is a path
  // relative to the program folder, "/"-separated as the link is.
  const std::string relative = RemoveAllNoCase(packagePath, FAppRootDir);
  if (ClimbsOut(relative)) {
    return {};
  }
  return CollapseDoubleSlashes(FProgramDir + relative);
}

bool TPackagedFileActions::OpenFile(const std::string &filePath) {
  const std::string relative = TStrUtils::RemoveSideSlashes(filePath);
  bool result = false;
  const std::string local = FProgramDir + relative;
  if (HoldsNul(relative)) {
    // Found neither beside the program nor in the package.
  } else if (!ClimbsOut(relative) && PathExists(local)) {
    FShellOpen(local);
    result = true;
  } else {
    const std::string packagePath = FAppRootDir + "/" + relative;
    if (FZipFile.FindFile(packagePath) >= 0) {
      const std::string copy = WriteTemporaryCopy(packagePath, ExtractFileExt(packagePath), false);
      if (!copy.empty() && FileExists(copy)) {
        Register(copy);
        FShellOpen(copy);
        result = true;
      }
    }
  }
  if (!result) {
    ShowMessage(FormatResString(SFileDoesNotExist.Text, {filePath}));
  }
  return result;
}

bool TPackagedFileActions::PlayWavSound(const std::string &wavPath, bool loop) {
  const std::string packagePath = FAppRootDir + "/" + TStrUtils::RemoveSideSlashes(wavPath);
  if (HoldsNul(packagePath) || FZipFile.FindFile(packagePath) < 0) {
    return false;
  }
  try {
    TMemoryStream sound;
    FZipFile.ExtractToStream(packagePath, &sound);
    sound.SetPosition(0);
    // The buffer changes only once nothing plays from it any more.
    TSysUtils::StopCurrentSound();
    FLastSound.Clear();
    FLastSound.CopyFrom(sound, 0);
    FSoundStarted = true;
    return TSysUtils::PlaySoundFromStream(FLastSound, loop);
  } catch (const std::exception &e) {
    ShowMessage(FormatResString(SFileCannotBeRead.Text, {wavPath, e.what()}));
    return false;
  }
}

bool TPackagedFileActions::HandleDownloableFiles(const std::string &url) {
  if (MatchNoCaseAt(url, 0, SiteScheme) == std::string_view::npos) {
    return false;
  }
  const TArrayStrings saveList = ExtensionList(FExtractExts);
  const TArrayStrings executeList = ExtensionList(FExecuteExts);
  if (saveList.empty() && executeList.empty()) {
    return false;
  }
  std::string extension = ExtractFileExt(url);
  if (!extension.empty()) {
    extension.erase(0, 1);
  }
  // The link as it is: no percent-decoding, and a query stays part of it.
  const std::string packagePath = TStrUtils::RemoveSideSlashes(RemoveAllNoCase(url, SiteScheme));
  bool result = false;

  for (const std::string &element : saveList) {
    if (!Names(element, extension)) {
      continue;
    }
    result = true;
    ISaveDialog &dialog = *FFileSaveDialog;
    dialog.SetDefaultExt(extension);
    dialog.SetFilter(AsciiUpper(extension) + "|*." + extension);
    if (FZipFile.FindFile(packagePath) >= 0 && dialog.Execute()) {
      const std::string target = dialog.FileName();
      if (SaveEntryAs(packagePath, target)) {
        FShellOpen(target);
      }
    }
  }

  for (const std::string &element : executeList) {
    if (!Names(element, extension)) {
      continue;
    }
    result = true;
    if (FZipFile.FindFile(packagePath) >= 0) {
      const std::string copy = WriteTemporaryCopy(packagePath, "." + extension, true);
      if (!copy.empty() && FileExists(copy)) {
        Register(copy);
        FShellOpen(copy);
      }
    }
  }

  for (const std::string &element : executeList) {
    if (!Names(element, extension)) {
      continue;
    }
    result = true;
    const std::string local = LocalCandidateOfLink(packagePath);
    if (!local.empty() && FileExists(local)) {
      FShellOpen(local);
    }
  }
  return result;
}

std::string TPackagedFileActions::WriteTemporaryCopy(const std::string &packagePath, const std::string &extension,
                                                     bool executable) {
  try {
    TMemoryStream bytes;
    FZipFile.ExtractToStream(packagePath, &bytes);
    return CreateTemporaryCopy(CopyFolder(), SafeExtension(extension), bytes.Memory(), executable);
  } catch (const std::exception &) {
    // A copy that cannot be made is one that does not exist afterwards.
    return {};
  }
}

bool TPackagedFileActions::SaveEntryAs(const std::string &packagePath, const std::string &target) {
  try {
    TMemoryStream bytes;
    FZipFile.ExtractToStream(packagePath, &bytes);
    ReplaceFile(target, bytes.Memory());
    return true;
  } catch (const std::exception &e) {
    // The user chose this file and must learn that it was not written.
    ShowMessageBox(e.what(), FMessageTitle, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    return false;
  }
}

TTemporalFiles *TPackagedFileActions::TemporalList() const noexcept {
  return FTemporalList != nullptr ? FTemporalList : TemporalFiles.get();
}

std::string TPackagedFileActions::CopyFolder() {
  TTemporalFiles *list = TemporalList();
  return list != nullptr ? list->RunFolder(FTemporalDir) : FTemporalDir;
}

void TPackagedFileActions::Register(const std::string &path) {
  if (TTemporalFiles *list = TemporalList(); list != nullptr) {
    list->Add(path);
  }
}

void TPackagedFileActions::ShowMessage(const std::string &text) const {
  ShowMessageBox(text, FMessageTitle, TMsgDlgType::mtCustom, {TMsgDlgBtn::mbOK});
}

} // namespace velmora::platform
