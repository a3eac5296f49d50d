#pragma once

// Operating-system services on a Linux desktop: opening files in the user's
// applications (GIO), sounds played from memory (GStreamer), special folders,
// files, fonts. Used on the user-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/gst.h>
#include <pango/pango.h>

#include "gtk/GObjectPtr.h"
#include "util/Stream.h"

namespace velmora::platform {

// What the sound facility is doing, for tests and diagnostics.
enum class TSoundState {
  Stopped,  // no sound, or the last one ended, failed or was stopped
  Starting, // prerolling, or restarting after a loop
  Playing,
};

struct TSoundStatus {
  TSoundState State = TSoundState::Stopped;
  // How many times the current sound has reached its end.
  std::uint64_t CompletedPasses = 0;
};

// A program that ShellOpen or ShellExec started directly and that has not
// ended yet.
struct TStartedProgram {
  GPid Pid = 0;
  std::string Path; // the executable, as an absolute path
};

class TSysUtils {
public:
  TSysUtils() = delete;

  // Where the platform's observable events go (pop-up windows, host calls,
  // the sound sink): the program sets it to its event trace; unset, nothing
  // is reported.
  using TTraceHook = void (*)(std::string_view event, std::string_view detail) noexcept;
  static inline TTraceHook TraceHook = nullptr;
  static void Trace(std::string_view event, std::string_view detail) noexcept {
    if (TraceHook != nullptr) {
      TraceHook(event, detail);
    }
  }

  // Opens path for the user. A regular file with the owner's execute bit that
  // is an ELF binary or starts with "#!" is started directly, in its own
  // folder, and listed among the started programs until it ends; anything
  // else (folders included) opens in the desktop's default application for
  // its type. True when something was launched; nothing is shown on failure,
  // and a missing path (or one holding a NUL) answers false.
  static bool ShellOpen(const std::string &path);
  // As ShellOpen; arguments (split as a shell would, quotes included) go to an
  // executable that is started directly. A name without "/" that is not a file
  // here is looked up in PATH. Documents take no arguments.
  static bool ShellExec(const std::string &path, const std::string &arguments);
  // The programs started directly that still run, in the order of their
  // start. The main loop reaps each one when it ends.
  [[nodiscard]] static std::vector<TStartedProgram> StartedPrograms();
  // Shows path in the file manager. Without a session bus the file manager
  // cannot be asked to select the item, so its folder is opened.
  static bool ShellExplore(const std::string &path);
  // Starts the program again and ends the running main loop.
  static void RestartApplication();
  // The desktop notices changed file associations by itself: does nothing.
  static void RefreshSystemIcons();
  // Synthetic key presses need the XTest extension, which the program does not
  // link, and have no meaning without X: does nothing.
  static void PressKey(std::int32_t vKey);

  // GLib's temporary folder, always ending with "/"; neither created nor
  // checked.
  [[nodiscard]] static std::string GetTemporalDir();
  // The host name; empty on failure.
  [[nodiscard]] static std::string GetComputerNetName();
  // The effective user's login name; "Unknown" when it cannot be read.
  [[nodiscard]] static std::string GetUserFromWindows();
  // The XDG documents and desktop folders (the home folder when the user's
  // configuration names none), the user's configuration folder, and "/usr/";
  // each ends with "/".
  [[nodiscard]] static std::string GetUserDocumentsDirPath();
  [[nodiscard]] static std::string GetUserDesktopDirPath();
  [[nodiscard]] static std::string GetUserAppDataDirPath();
  [[nodiscard]] static std::string GetProgramFilesDirPath();
  // path + "/..", made absolute and normalised without looking at the disk
  // (no links are resolved), ending with "/".
  [[nodiscard]] static std::string GetParentDirPath(const std::string &path);
  // Clears fileList; when rootDir is a folder, lists the folders directly in it
  // (only when includeDirs is true) and then everything else directly in it,
  // as full paths, each group sorted by name. Not recursive.
  static void GetDirectoryFiles(const std::string &rootDir, bool includeDirs, std::vector<std::string> &fileList);
  // The size in bytes of the first entry that a search for filePath finds,
  // or -1 when it finds nothing. The last part of the path may be a pattern
  // ("*" any characters, "?" one character; "*.*" every name): the entries
  // of its folder that match it are taken in name order, "." and ".."
  // aside. Links are followed; anything but a regular file has size 0.
  [[nodiscard]] static std::int64_t GetSizeOfFile(const std::string &filePath);
  [[nodiscard]] static std::string FormatByteSize(std::int64_t bytes);
  // The current RGB value (0x00BBGGRR) of the system colour of an index, as
  // the style in force on the default screen draws it (the window
  // background, the selection, ...); the system's default value where the
  // style names no such colour or there is no display. Installed as the
  // string utilities' resolver of system colours.
  [[nodiscard]] static std::uint32_t GetSystemColor(std::uint8_t index);
  // Whether the system could accept fileName as a path: not empty, no NUL,
  // no component longer than NAME_MAX bytes and the whole shorter than
  // PATH_MAX bytes. Whether anything exists there is not looked at.
  [[nodiscard]] static bool IsValidFilePath(const std::string &fileName);
  // The target of a symbolic link, made absolute against the link's folder;
  // empty when lnkFilePath is not a link.
  [[nodiscard]] static std::string GetLnkFilePath(const std::string &lnkFilePath);
  // Removes a leading UTF-8 byte-order mark (EF BB BF) in place. Raises
  // EFOpenError when the file cannot be opened for reading and writing and
  // EReadError when it is shorter than three bytes.
  static void RemoveUTFBoomFromFile(const std::string &filePath);
  // The icon that the desktop shows for an executable: the icon of a desktop
  // entry (".desktop"), or the icon theme's icon for the type of a file with
  // the owner's execute bit. False, with bitmap untouched, when there is none.
  static bool ExtractExeIcon(const std::string &path, TGObjectPtr<GdkPixbuf> &bitmap);
  // The width in pixels of str laid out by Pango in aFont on the screen.
  [[nodiscard]] static std::int32_t TrueFontWidth(const PangoFontDescription *aFont, const std::string &str);

  // Plays the WAVE file held by stream (from its first byte, whatever its
  // position) in the background, once or repeated without end. The stream's
  // bytes are read in place, not copied: they must stay allocated and
  // unchanged until the sound is stopped or replaced through this class. Any
  // sound that plays is stopped first; true when the new one was accepted.
  //
  // The sound goes to GStreamer's automatic audio sink, or to the sink that
  // the environment variable VELMORA_AUDIO_SINK describes in launch syntax
  // (e.g. "fakesink sync=true"). When that sink cannot start (no sound
  // device), the sound plays on a fake sink that keeps the clock, so looping
  // and stopping behave the same without sound.
  static bool PlaySoundFromStream(const TMemoryStream &stream, bool loop);
  // Ends the sound that plays, looped ones included; true (also when nothing
  // plays).
  static bool StopCurrentSound();

  // Observation for tests: the state of the current sound and its pipeline
  // (nullptr when there is none; not owned).
  [[nodiscard]] static TSoundStatus CurrentSoundState();
  [[nodiscard]] static GstElement *CurrentSoundPipeline() noexcept;
};

// Waits for programs that ShellOpen and ShellExec started. From its creation
// on it takes note of SIGINT, SIGTERM and SIGHUP: a wait ends at once when
// one of them has come since then or comes during the wait; the programs
// still running go on running.
class TStartedProgramsWait {
public:
  TStartedProgramsWait();
  TStartedProgramsWait(const TStartedProgramsWait &) = delete;
  TStartedProgramsWait &operator=(const TStartedProgramsWait &) = delete;
  ~TStartedProgramsWait();

  // Waits until every started program whose path which accepts (every one
  // when which is empty) has ended; true when they all have, false when a
  // signal ended the wait. Only a private main context runs meanwhile: no
  // window, page or other event of the program is served.
  bool Wait(const std::function<bool(const std::string &path)> &which = {});

private:
  struct TContextUnref {
    void operator()(GMainContext *context) const noexcept;
  };
  struct TSourceDestroy {
    void operator()(GSource *source) const noexcept;
  };
  using TSourcePtr = std::unique_ptr<GSource, TSourceDestroy>;

  std::unique_ptr<GMainContext, TContextUnref> FContext;
  std::vector<TSourcePtr> FSignalSources;
  bool FInterrupted = false;
};

} // namespace velmora::platform
