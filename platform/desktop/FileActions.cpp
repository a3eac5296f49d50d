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

#include "ExeResources.h"
#include "desktop/SysUtils.h"
#include "site/ResStrings.h"
#include "util/Ascii.h"
#include "util/MessageBox.h"
#include "util/StrUtils.h"
#include "util/SysExceptions.h"
#include "util/TempCopies.h"

namespace velmora::platform {

namespace {

constexpr std::string_view DefaultMessageTitle = "Error";
constexpr int MaxNameDraws = 100;

std::string OwnFolder() {
  const std::string exe = sys::ExecutablePath();
  return exe.empty() ? std::string("./") : WithTrailingSlash(std::filesystem::path(exe).parent_path().string());
}

bool PathExists(const std::string &path) {
  struct stat info = {};
  return !TFileRules::HoldsNul(path) && ::stat(path.c_str(), &info) == 0;
}

// A file, that is anything but a folder.
bool FileExists(const std::string &path) {
  struct stat info = {};
  return !TFileRules::HoldsNul(path) && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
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
  struct stat info = {};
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
  struct stat info = {};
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
  struct stat existing = {};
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
    struct stat made = {};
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

} // namespace

// Whether an existing target must keep its file (inode) when it is
// replaced: a file with other names (hard links), one reached through a
// symbolic link, and one that belongs to another user. Writing a new file
// and renaming it over such a target would split it from its other names,
// replace the link by a plain file, or make the file ours.
bool MustKeepTheFile(const std::string &target) {
  struct stat link = {};
  struct stat file = {};
  if (::lstat(target.c_str(), &link) != 0 || ::stat(target.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
    return false;
  }
  return S_ISLNK(link.st_mode) || file.st_nlink > 1 || file.st_uid != ::geteuid();
}

TPackagedFileActions::TPackagedFileActions(archive::TAbZipKit &zipFile, TFileActionsSettings settings,
                                           std::unique_ptr<ISaveDialog> saveDialog, TFileActionsEnvironment environment)
    : FZipFile(zipFile),
      FRules({std::move(settings.AppRootDir), std::move(settings.ExtractExts), std::move(settings.ExecuteExts)},
             environment.ProgramDir.empty() ? OwnFolder() : std::move(environment.ProgramDir)),
      FMessageTitle(settings.MessageTitle.empty() ? std::string(DefaultMessageTitle)
                                                  : std::move(settings.MessageTitle)),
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

bool TPackagedFileActions::OpenFile(const std::string &filePath) {
  const TOpenFileTarget target = FRules.OpenTarget(filePath);
  bool result = false;
  if (target.NamesNothing) {
    // Found neither beside the program nor in the package.
  } else if (!target.Local.empty() && PathExists(target.Local)) {
    FShellOpen(target.Local);
    result = true;
  } else if (FZipFile.FindFile(target.PackagePath) >= 0) {
    const std::string copy =
        WriteTemporaryCopy(target.PackagePath, TFileRules::ExtractFileExt(target.PackagePath), false);
    if (!copy.empty() && FileExists(copy)) {
      Register(copy);
      FShellOpen(copy);
      result = true;
    }
  }
  if (!result) {
    ShowMessage(FormatResString(SFileDoesNotExist.Text, {filePath}));
  }
  return result;
}

bool TPackagedFileActions::PlayWavSound(const std::string &wavPath, bool loop) {
  const std::string packagePath = FRules.PackagedPath(wavPath);
  if (packagePath.empty() || FZipFile.FindFile(packagePath) < 0) {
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
  const TLinkRequest link = FRules.Link(url);
  for (std::size_t offer = 0; offer < link.SaveOffers; ++offer) {
    ISaveDialog &dialog = *FFileSaveDialog;
    dialog.SetDefaultExt(link.Extension);
    dialog.SetFilter(link.SaveFilter());
    if (FZipFile.FindFile(link.PackagePath) >= 0 && dialog.Execute()) {
      const std::string target = dialog.FileName();
      if (SaveEntryAs(link.PackagePath, target)) {
        FShellOpen(target);
      }
    }
  }
  for (std::size_t run = 0; run < link.ExecuteRuns; ++run) {
    if (FZipFile.FindFile(link.PackagePath) >= 0) {
      const std::string copy = WriteTemporaryCopy(link.PackagePath, "." + link.Extension, true);
      if (!copy.empty() && FileExists(copy)) {
        Register(copy);
        FShellOpen(copy);
      }
    }
  }
  for (std::size_t run = 0; run < link.ExecuteRuns; ++run) {
    if (!link.LocalCandidate.empty() && FileExists(link.LocalCandidate)) {
      FShellOpen(link.LocalCandidate);
    }
  }
  return link.Taken();
}

std::string TPackagedFileActions::WriteTemporaryCopy(const std::string &packagePath, const std::string &extension,
                                                     bool executable) {
  try {
    TMemoryStream bytes;
    FZipFile.ExtractToStream(packagePath, &bytes);
    return CreateTemporaryCopy(CopyFolder(), TFileRules::SafeExtension(extension), bytes.Memory(), executable);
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
