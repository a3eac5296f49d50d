#pragma once

// What the main window does with packaged files for the user: opening a file
// named by a page script (beside the program, or a temporary copy of the
// packaged one), playing a packaged sound, and vetting every navigation for
// links to files that are saved through the save dialog or unpacked and
// opened instead of shown. The main window owns one instance and delegates
// its three operations to it. User-interface thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "archive/AbZipKit.h"
#include "gtk/GtkSaveDialog.h"
#include "site/FileRules.h"
#include "util/Stream.h"
#include "util/TemporalFiles.h"

namespace velmora::platform {

// The configuration the actions read.
struct TFileActionsSettings {
  std::string AppRootDir;  // RootDirName
  std::string ExtractExts; // ExtractFileExts, space-separated, unsplit
  std::string ExecuteExts; // ExecuteFileExts, space-separated, unsplit
  // Title of the message boxes (the app's title); "Error" when empty.
  std::string MessageTitle;
};

// Hands a path to the desktop; the answer is not looked at.
using TShellOpenFunc = std::function<bool(const std::string &path)>;

// Everything the actions touch outside the package. Empty members take the
// program's own: the running executable's folder, TSysUtils::GetTemporalDir(),
// TSysUtils::ShellOpen, the process-wide TemporalFiles (at the time of each
// copy; without one a copy is made and opened but not registered). Copies
// go to the list's run folder, made inside TemporalDir.
struct TFileActionsEnvironment {
  std::string ProgramDir;
  std::string TemporalDir;
  TShellOpenFunc ShellOpen;
  TTemporalFiles *TemporalList = nullptr;
};

class TPackagedFileActions {
public:
  // zipFile is the site package's reader; it must outlive the actions.
  // saveDialog nullptr gives the GTK save dialog.
  TPackagedFileActions(archive::TAbZipKit &zipFile, TFileActionsSettings settings,
                       std::unique_ptr<ISaveDialog> saveDialog = nullptr, TFileActionsEnvironment environment = {});
  TPackagedFileActions(const TPackagedFileActions &) = delete;
  TPackagedFileActions &operator=(const TPackagedFileActions &) = delete;
  // Stops a sound that plays from the sound buffer before the buffer goes.
  ~TPackagedFileActions();

  // filePath is relative to the site's root. A file or folder at that place
  // beside the program is opened (not when its ".." parts climb out of the
  // program folder); otherwise a temporary copy of the packaged file. True
  // when something was handed to the desktop; otherwise the "do not exists"
  // box is shown. A path holding a NUL names nothing.
  bool OpenFile(const std::string &filePath);
  // Plays the packaged WAVE file wavPath (relative to the site's root), once
  // or without end, in place of the sound that plays. False, without a word,
  // when the package has no such file (a path holding a NUL names none); false with the "can't be read" box
  // when reading or preparing it fails.
  bool PlayWavSound(const std::string &wavPath, bool loop);
  // True when url is a "vel://" link whose extension one of the two lists
  // names (letter case counts; the link is not percent-decoded): the
  // packaged file is then offered for saving and/or unpacked and opened, a
  // file at the same place beside the program opened too, and the
  // navigation must be cancelled.
  bool HandleDownloableFiles(const std::string &url);

  // TFileRules::ExtractFileExt.
  [[nodiscard]] static std::string ExtractFileExt(std::string_view path) { return TFileRules::ExtractFileExt(path); }

  [[nodiscard]] ISaveDialog &FileSaveDialog() noexcept { return *FFileSaveDialog; }
  [[nodiscard]] const TMemoryStream &LastSound() const noexcept { return FLastSound; }
  [[nodiscard]] const std::string &ProgramDir() const noexcept { return FRules.ProgramDir(); }
  [[nodiscard]] const std::string &TemporalDir() const noexcept { return FTemporalDir; }

private:
  // Extracts the entry and writes it to a new temporary copy; the copy's path,
  // or empty when it could not be made.
  std::string WriteTemporaryCopy(const std::string &packagePath, const std::string &extension, bool executable);
  // Extracts the entry and replaces target with it; false (after a message)
  // when the file could not be written.
  bool SaveEntryAs(const std::string &packagePath, const std::string &target);
  // The list that copies are registered with, or nullptr.
  [[nodiscard]] TTemporalFiles *TemporalList() const noexcept;
  // Where copies are made: the run's private folder inside the temporary
  // folder (made at the first copy), or the temporary folder itself when
  // there is no list to own such a folder.
  std::string CopyFolder();
  void Register(const std::string &path);
  void ShowMessage(const std::string &text) const;

  archive::TAbZipKit &FZipFile;
  // What is opened, saved and started: decided there, carried out here.
  TFileRules FRules;
  std::string FMessageTitle;
  std::string FTemporalDir; // ends with "/"
  TShellOpenFunc FShellOpen;
  TTemporalFiles *FTemporalList;
  std::unique_ptr<ISaveDialog> FFileSaveDialog;
  // Playback reads these bytes in place: they change only after the sound
  // has been stopped.
  TMemoryStream FLastSound;
  bool FSoundStarted = false;
};

// Whether an existing file must stay the same file when new content replaces
// it: one with other names (hard links), one reached through a symbolic link,
// and one that belongs to another user. It is then written in place.
[[nodiscard]] bool MustKeepTheFile(const std::string &target);

} // namespace velmora::platform
