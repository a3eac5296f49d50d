#include "desktop/SysUtils.h"
#include "util/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include "ExeResources.h"
#include "gtk/CallbackGuard.h"
#include "util/Ascii.h"
#include "util/StrUtils.h"
#include "util/SysExceptions.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// Reads until buffer is full or the file ends; the count read, or -1.
ssize_t ReadFull(int fd, std::span<std::byte> buffer) noexcept {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -1;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFullAt(int fd, std::span<const std::byte> bytes, off_t offset) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

// A path with a NUL in it would name a shorter one: it names nothing.
bool Exists(const std::string &path) {
  struct stat st = {};
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

// A program rather than a document: a regular file that its owner may run and
// that the kernel can start itself (an ELF image, or a script naming its
// interpreter on a "#!" line).
bool IsDirectExecutable(const std::string &path) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return false;
  }
  const TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) {
    return false;
  }
  std::byte magic[4]{};
  const ssize_t n = ReadFull(file.Get(), magic);
  const std::string_view head(reinterpret_cast<const char *>(magic), n > 0 ? static_cast<std::size_t>(n) : 0);
  return head == std::string_view("\x7f"
                                  "ELF",
                                  4) ||
         head.starts_with("#!");
}

// ---- Started programs -----------------------------------------------------

// A program started directly, until it has ended and been reaped. While the
// main loop runs, a child watch on the default main context reaps it.
struct TStartedChild {
  GPid Pid = 0;
  std::string Path;
  guint Watch = 0; // 0 while a wait of its own watches it
};

std::vector<TStartedChild> &StartedChildren() {
  static std::vector<TStartedChild> children;
  return children;
}

void ForgetChild(GPid pid) noexcept {
  std::erase_if(StartedChildren(), [pid](const TStartedChild &child) { return child.Pid == pid; });
  g_spawn_close_pid(pid);
}

void OnChildEnded(GPid pid, gint /*status*/, gpointer /*data*/) noexcept {
  Guarded([&] { ForgetChild(pid); });
}

void WatchChild(TStartedChild &child) {
  child.Watch = g_child_watch_add(child.Pid, &OnChildEnded, nullptr);
}

void OnWaitedChildEnded(GPid pid, gint /*status*/, gpointer data) noexcept {
  Guarded([&] {
    ForgetChild(pid);
    --*static_cast<std::size_t *>(data);
  });
}

gboolean OnWaitInterrupted(gpointer data) noexcept {
  Guarded([&] { *static_cast<bool *>(data) = true; });
  return G_SOURCE_CONTINUE;
}

// Starts a program in its own folder and keeps it in the list of started
// programs until it ends.
bool SpawnDetached(const std::string &path, const std::vector<std::string> &arguments) {
  std::error_code ec;
  const fs::path program = fs::absolute(path, ec);
  if (ec) {
    return false;
  }
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<gchar *> rawArgv;
  for (auto &a : argv) {
    rawArgv.push_back(a.data());
  }
  rawArgv.push_back(nullptr);
  const std::string folder = program.parent_path().string();
  TGError error;
  GPid pid = 0;
  if (g_spawn_async(folder.c_str(), rawArgv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                    error.Out()) == FALSE) {
    return false;
  }
  std::vector<TStartedChild> &children = StartedChildren();
  children.push_back({pid, program.string(), 0});
  WatchChild(children.back());
  return true;
}

// Runs in the new process between fork and exec: only async-signal-safe calls.
void EnterFolder(gpointer folder) {
  if (::chdir(static_cast<const char *>(folder)) != 0) {
    // The application starts in the program's own folder instead.
  }
}

// Hands a file or folder to the desktop's default application for its type.
// An application that GIO starts as a process starts in the folder that
// holds the path, as a program started directly does, rather than in this
// program's working folder.
bool LaunchDefault(const std::string &path) {
  const auto file = AdoptGObject(g_file_new_for_path(path.c_str()));
  const TGCharPtr uri(g_file_get_uri(file.get()));
  TGObjectPtr<GAppLaunchContext> context;
  if (GdkDisplay *display = gdk_display_get_default(); display != nullptr) {
    context = AdoptGObject(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  }
  TGError error;
  const auto handler = AdoptGObject(g_file_query_default_handler(file.get(), nullptr, nullptr));
  if (handler && G_IS_DESKTOP_APP_INFO(handler.get())) {
    std::error_code ec;
    std::string folder = fs::absolute(path, ec).parent_path().string();
    GList uris{uri.get(), nullptr, nullptr};
    return g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler.get()), &uris, context.get(),
                                                     G_SPAWN_SEARCH_PATH, &EnterFolder, folder.data(), nullptr, nullptr,
                                                     error.Out()) != FALSE;
  }
  return g_app_info_launch_default_for_uri(uri.get(), context.get(), error.Out()) != FALSE;
}

std::string UserSpecialDir(GUserDirectory which) {
  const char *dir = g_get_user_special_dir(which);
  return WithTrailingSlash(dir != nullptr ? dir : g_get_home_dir());
}

// ---- Sound ----------------------------------------------------------------

constexpr const char *AudioSinkVariable = "VELMORA_AUDIO_SINK";
constexpr std::string_view DefaultAudioSink = "autoaudiosink";
// Keeps the clock so a fake sound lasts as long as a real one.
constexpr std::string_view FakeAudioSink = "fakesink sync=true";
// A sound from memory prerolls in milliseconds; one that takes longer than this
// is accepted as still prerolling, and its errors end it later.
constexpr GstClockTime PrerollWait = 2 * GST_SECOND;

struct TGstMessageUnref {
  void operator()(GstMessage *message) const noexcept { gst_message_unref(message); }
};
using TGstMessagePtr = std::unique_ptr<GstMessage, TGstMessageUnref>;

// One sound: its pipeline and the watch on its bus, which lives on the
// user-interface thread's main context.
class TSound {
public:
  TSound(TGObjectPtr<GstElement> pipeline, bool loop) : FPipeline(std::move(pipeline)), FLoop(loop) {}
  TSound(const TSound &) = delete;
  TSound &operator=(const TSound &) = delete;
  ~TSound() {
    gst_element_set_state(FPipeline.get(), GST_STATE_NULL);
    if (FWatching) {
      const auto bus = AdoptGObject(gst_element_get_bus(FPipeline.get()));
      gst_bus_remove_watch(bus.get());
    }
  }

  // Prerolls, then plays. False when the pipeline cannot start (the sink
  // refuses, the bytes are no WAVE file); the pipeline is then stopped.
  bool Start() {
    GstStateChangeReturn result = gst_element_set_state(FPipeline.get(), GST_STATE_PAUSED);
    if (result == GST_STATE_CHANGE_ASYNC) {
      result = gst_element_get_state(FPipeline.get(), nullptr, nullptr, PrerollWait);
    }
    const auto bus = AdoptGObject(gst_element_get_bus(FPipeline.get()));
    const TGstMessagePtr error(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    if (result == GST_STATE_CHANGE_FAILURE || error) {
      gst_element_set_state(FPipeline.get(), GST_STATE_NULL);
      return false;
    }
    gst_bus_add_watch(bus.get(), &TSound::OnBusMessage, this);
    FWatching = true;
    return gst_element_set_state(FPipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }

  [[nodiscard]] GstElement *Pipeline() const noexcept { return FPipeline.get(); }
  [[nodiscard]] std::uint64_t CompletedPasses() const noexcept { return FCompletedPasses; }

private:
  // At the end of the sound: back to its start when looping, otherwise stop.
  // An error stops the sound too.
  static gboolean OnBusMessage(GstBus * /*bus*/, GstMessage *message, gpointer data) noexcept {
    Guarded([&] {
      auto *sound = static_cast<TSound *>(data);
      if (message->type == GST_MESSAGE_EOS) {
        ++sound->FCompletedPasses;
        if (!sound->FLoop ||
            gst_element_seek_simple(sound->FPipeline.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0) == FALSE) {
          gst_element_set_state(sound->FPipeline.get(), GST_STATE_NULL);
        }
      } else if (message->type == GST_MESSAGE_ERROR) {
        gst_element_set_state(sound->FPipeline.get(), GST_STATE_NULL);
      }
    });
    return G_SOURCE_CONTINUE;
  }

  TGObjectPtr<GstElement> FPipeline;
  bool FLoop;
  bool FWatching = false;
  std::uint64_t FCompletedPasses = 0;
};

std::unique_ptr<TSound> CurrentSound;

// giostreamsrc reads the caller's bytes through a memory input stream that
// does not copy them and never frees them.
TGObjectPtr<GstElement> MakeSoundPipeline(std::span<const std::byte> wave, std::string_view sink) {
  const std::string description =
      "giostreamsrc name=source ! wavparse ! audioconvert ! audioresample ! " + std::string(sink);
  TGError error;
  GstElement *parsed = gst_parse_launch(description.c_str(), error.Out());
  if (parsed == nullptr) {
    return {};
  }
  auto pipeline = AdoptGObject(GST_ELEMENT(gst_object_ref_sink(parsed)));
  if (error || !GST_IS_BIN(pipeline.get())) {
    return {};
  }
  const auto source = AdoptGObject(gst_bin_get_by_name(GST_BIN(pipeline.get()), "source"));
  if (!source) {
    return {};
  }
  const auto input =
      AdoptGObject(g_memory_input_stream_new_from_data(wave.data(), static_cast<gssize>(wave.size()), nullptr));
  g_object_set(source.get(), "stream", input.get(), nullptr);
  return pipeline;
}

} // namespace

// ---- Shell ----------------------------------------------------------------

bool TSysUtils::ShellOpen(const std::string &path) {
  if (!Exists(path)) {
    return false;
  }
  return IsDirectExecutable(path) ? SpawnDetached(path, {}) : LaunchDefault(path);
}

bool TSysUtils::ShellExec(const std::string &path, const std::string &arguments) {
  std::string target = path;
  if (!Exists(target) && target.find('/') == std::string::npos) {
    const TGCharPtr found(g_find_program_in_path(target.c_str()));
    target = found ? found.get() : "";
  }
  if (!Exists(target)) {
    return false;
  }
  if (!IsDirectExecutable(target)) {
    return LaunchDefault(target);
  }
  std::vector<std::string> argv;
  gint argc = 0;
  gchar **parsed = nullptr;
  TGError error;
  if (g_shell_parse_argv(arguments.c_str(), &argc, &parsed, error.Out()) != FALSE) {
    argv.assign(parsed, parsed + argc);
    g_strfreev(parsed);
  } else if (!g_error_matches(error.Get(), G_SHELL_ERROR, G_SHELL_ERROR_EMPTY_STRING)) {
    return false;
  }
  return SpawnDetached(target, argv);
}

bool TSysUtils::ShellExplore(const std::string &path) {
  if (!Exists(path)) {
    return false;
  }
  std::error_code ec;
  fs::path item = fs::absolute(path, ec).lexically_normal();
  if (ec) {
    return false;
  }
  if (!item.has_filename()) {
    item = item.parent_path();
  }
  // The file manager's "ShowItems" call needs a session bus: open the folder.
  return LaunchDefault(item.parent_path().string());
}

void TSysUtils::RestartApplication() {
  if (const std::string self = sys::ExecutablePath(); !self.empty()) {
    ShellOpen(self);
  }
  if (GApplication *application = g_application_get_default(); application != nullptr) {
    g_application_quit(application);
  } else if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
}

std::vector<TStartedProgram> TSysUtils::StartedPrograms() {
  std::vector<TStartedProgram> programs;
  for (const TStartedChild &child : StartedChildren()) {
    programs.push_back({child.Pid, child.Path});
  }
  return programs;
}

// ---- Waiting for started programs -------------------------------------------

void TStartedProgramsWait::TContextUnref::operator()(GMainContext *context) const noexcept {
  g_main_context_unref(context);
}

void TStartedProgramsWait::TSourceDestroy::operator()(GSource *source) const noexcept {
  g_source_destroy(source);
  g_source_unref(source);
}

TStartedProgramsWait::TStartedProgramsWait() : FContext(g_main_context_new()) {
  // Sources of a context that nobody iterates yet still take note of their
  // signal: one that comes before Wait() is seen there.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TSourcePtr source(g_unix_signal_source_new(signal));
    g_source_set_callback(source.get(), &OnWaitInterrupted, &FInterrupted, nullptr);
    g_source_attach(source.get(), FContext.get());
    FSignalSources.push_back(std::move(source));
  }
}

TStartedProgramsWait::~TStartedProgramsWait() = default;

bool TStartedProgramsWait::Wait(const std::function<bool(const std::string &path)> &which) {
  std::size_t running = 0;
  std::vector<TSourcePtr> children;
  for (TStartedChild &child : StartedChildren()) {
    if (which && !which(child.Path)) {
      continue;
    }
    // The child is watched from the private context only: one reaper each.
    g_source_remove(child.Watch);
    child.Watch = 0;
    TSourcePtr source(g_child_watch_source_new(child.Pid));
    g_source_set_callback(source.get(), G_SOURCE_FUNC(&OnWaitedChildEnded), &running, nullptr);
    g_source_attach(source.get(), FContext.get());
    children.push_back(std::move(source));
    ++running;
  }
  while (running > 0 && !FInterrupted) {
    g_main_context_iteration(FContext.get(), TRUE);
  }
  children.clear();
  // Programs still running are reaped by the main loop again.
  for (TStartedChild &child : StartedChildren()) {
    if (child.Watch == 0) {
      WatchChild(child);
    }
  }
  return running == 0;
}

void TSysUtils::RefreshSystemIcons() {}

void TSysUtils::PressKey(std::int32_t /*vKey*/) {}

// ---- Folders and files ----------------------------------------------------

std::string TSysUtils::GetTemporalDir() {
  return WithTrailingSlash(g_get_tmp_dir());
}

std::string TSysUtils::GetComputerNetName() {
  char name[HOST_NAME_MAX + 1]{};
  if (::gethostname(name, sizeof name) != 0) {
    return {};
  }
  name[HOST_NAME_MAX] = '\0';
  return name;
}

std::string TSysUtils::GetUserFromWindows() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd *found = nullptr;
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') {
      return "Unknown";
    }
    return found->pw_name;
  }
}

std::string TSysUtils::GetUserDocumentsDirPath() {
  return UserSpecialDir(G_USER_DIRECTORY_DOCUMENTS);
}

std::string TSysUtils::GetUserDesktopDirPath() {
  return UserSpecialDir(G_USER_DIRECTORY_DESKTOP);
}

std::string TSysUtils::GetUserAppDataDirPath() {
  return WithTrailingSlash(g_get_user_config_dir());
}

std::string TSysUtils::GetProgramFilesDirPath() {
  return "/usr/";
}

std::string TSysUtils::GetParentDirPath(const std::string &path) {
  std::error_code ec;
  const fs::path parent = fs::absolute(path + "/..", ec);
  return ec ? std::string() : WithTrailingSlash(parent.lexically_normal().string());
}

void TSysUtils::GetDirectoryFiles(const std::string &rootDir, bool includeDirs, std::vector<std::string> &fileList) {
  fileList.clear();
  std::error_code ec;
  if (rootDir.empty() || !fs::is_directory(rootDir, ec)) {
    return;
  }
  const std::string prefix = WithTrailingSlash(rootDir);
  std::vector<std::string> dirs;
  std::vector<std::string> files;
  for (fs::directory_iterator it(rootDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    const bool isDir = it->is_directory(typeError);
    (isDir ? dirs : files).push_back(prefix + it->path().filename().string());
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  if (includeDirs) {
    fileList = std::move(dirs);
  }
  fileList.insert(fileList.end(), files.begin(), files.end());
}

std::int64_t TSysUtils::GetSizeOfFile(const std::string &filePath) {
  if (filePath.empty() || filePath.find('\0') != std::string::npos) {
    return -1;
  }
  const auto sizeOf = [](const std::string &path) -> std::int64_t {
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) {
      return -1;
    }
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  };
  const std::size_t slash = filePath.rfind('/');
  const std::string name = filePath.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.find_first_of("*?") == std::string::npos) {
    return sizeOf(filePath);
  }
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : filePath.substr(0, slash));
  // "*.*" is every name, those without a dot included.
  const std::string pattern = name == "*.*" ? std::string("*") : name;
  std::vector<std::string> matches;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (::fnmatch(pattern.c_str(), entry.c_str(), FNM_NOESCAPE) == 0) {
      matches.push_back(entry);
    }
  }
  if (matches.empty()) {
    return -1;
  }
  const std::string first = *std::min_element(matches.begin(), matches.end());
  const std::int64_t size = sizeOf(WithTrailingSlash(folder) + first);
  // A link whose target is gone is still an entry that the search found.
  return size >= 0 ? size : 0;
}

std::string TSysUtils::FormatByteSize(std::int64_t bytes) {
  return TStrUtils::FormatByteSize(bytes);
}

std::uint32_t TSysUtils::GetSystemColor(std::uint8_t index) {
  // The style's named colours, in order of preference, for each index.
  static constexpr std::array<std::array<const char *, 2>, 31> Names{{
      {"theme_bg_color", nullptr},                    // 0 scroll bar
      {nullptr, nullptr},                             // 1 desktop
      {"theme_bg_color", nullptr},                    // 2 active caption
      {"theme_unfocused_bg_color", "theme_bg_color"}, // 3 inactive caption
      {"theme_base_color", nullptr},                  // 4 menu
      {"theme_base_color", nullptr},                  // 5 window
      {"borders", nullptr},                           // 6 window frame
      {"theme_text_color", nullptr},                  // 7 menu text
      {"theme_text_color", nullptr},                  // 8 window text
      {"theme_fg_color", nullptr},                    // 9 caption text
      {"borders", nullptr},                           // 10 active border
      {"unfocused_borders", "borders"},               // 11 inactive border
      {"theme_bg_color", nullptr},                    // 12 application workspace
      {"theme_selected_bg_color", nullptr},           // 13 selection
      {"theme_selected_fg_color", nullptr},           // 14 selected text
      {"theme_bg_color", nullptr},                    // 15 button face
      {"borders", nullptr},                           // 16 button shadow
      {"insensitive_fg_color", nullptr},              // 17 disabled text
      {"theme_fg_color", nullptr},                    // 18 button text
      {"theme_unfocused_fg_color", "theme_fg_color"}, // 19 inactive caption text
      {"theme_base_color", nullptr},                  // 20 button highlight
      {"borders", nullptr},                           // 21 dark 3-D shadow
      {"theme_base_color", nullptr},                  // 22 3-D light
      {"theme_tooltip_fg_color", "theme_fg_color"},   // 23 tooltip text
      {"theme_tooltip_bg_color", "theme_base_color"}, // 24 tooltip background
      {nullptr, nullptr},                             // 25 (none)
      {"link_color", "theme_selected_bg_color"},      // 26 hot-tracked item
      {"theme_bg_color", nullptr},                    // 27 active caption gradient
      {"theme_unfocused_bg_color", "theme_bg_color"}, // 28 inactive caption gradient
      {"theme_selected_bg_color", nullptr},           // 29 highlighted menu item
      {"theme_bg_color", nullptr},                    // 30 menu bar
  }};
  GdkScreen *screen = gdk_screen_get_default();
  if (index >= Names.size() || screen == nullptr) {
    return TStrUtils::DefaultSystemColor(index);
  }
  // A window's style as the screen's providers (the theme, and the
  // program's style when one is set) make it.
  const TGObjectPtr<GtkStyleContext> context(gtk_style_context_new());
  GtkWidgetPath *path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_style_context_set_path(context.get(), path);
  gtk_widget_path_unref(path);
  gtk_style_context_set_screen(context.get(), screen);
  for (const char *name : Names[index]) {
    GdkRGBA rgba{};
    if (name != nullptr && gtk_style_context_lookup_color(context.get(), name, &rgba) != FALSE) {
      const auto channel = [](double value) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
      };
      return channel(rgba.red) | (channel(rgba.green) << 8) | (channel(rgba.blue) << 16);
    }
  }
  return TStrUtils::DefaultSystemColor(index);
}

bool TSysUtils::IsValidFilePath(const std::string &fileName) {
  if (fileName.empty() || fileName.size() >= PATH_MAX || fileName.find('\0') != std::string::npos) {
    return false;
  }
  std::size_t start = 0;
  while (start <= fileName.size()) {
    const std::size_t slash = std::min(fileName.find('/', start), fileName.size());
    if (slash - start > NAME_MAX) {
      return false;
    }
    start = slash + 1;
  }
  return true;
}

std::string TSysUtils::GetLnkFilePath(const std::string &lnkFilePath) {
  std::error_code ec;
  const fs::path link(lnkFilePath);
  if (lnkFilePath.empty() || !fs::is_symlink(link, ec)) {
    return {};
  }
  fs::path target = fs::read_symlink(link, ec);
  if (ec) {
    return {};
  }
  if (target.is_relative()) {
    target = fs::absolute(link, ec).parent_path() / target;
  }
  return target.lexically_normal().string();
}

void TSysUtils::RemoveUTFBoomFromFile(const std::string &filePath) {
  const TFileDescriptor file(::open(filePath.c_str(), O_RDWR | O_CLOEXEC));
  if (file.Get() < 0) {
    throw EFOpenError("Cannot open file \"" + filePath + "\". " + std::strerror(errno));
  }
  std::byte head[3]{};
  if (ReadFull(file.Get(), head) != 3) {
    throw EReadError();
  }
  if (head[0] != std::byte{0xEF} || head[1] != std::byte{0xBB} || head[2] != std::byte{0xBF}) {
    return;
  }
  std::vector<std::byte> rest;
  std::byte chunk[65536];
  for (;;) {
    const ssize_t n = ReadFull(file.Get(), chunk);
    if (n < 0) {
      throw EReadError();
    }
    rest.insert(rest.end(), chunk, chunk + n);
    if (static_cast<std::size_t>(n) < sizeof chunk) {
      break;
    }
  }
  if (!WriteFullAt(file.Get(), rest, 0) || ::ftruncate(file.Get(), static_cast<off_t>(rest.size())) != 0) {
    throw EWriteError();
  }
}

bool TSysUtils::ExtractExeIcon(const std::string &path, TGObjectPtr<GdkPixbuf> &bitmap) {
  struct stat st = {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  TGObjectPtr<GIcon> icon;
  if (std::string_view(path).ends_with(".desktop")) {
    const auto entry = AdoptGObject(g_desktop_app_info_new_from_filename(path.c_str()));
    if (entry) {
      icon = RetainGObject(g_app_info_get_icon(G_APP_INFO(entry.get())));
    }
  } else if ((st.st_mode & S_IXUSR) != 0) {
    const auto file = AdoptGObject(g_file_new_for_path(path.c_str()));
    const auto info = AdoptGObject(
        g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (info) {
      icon = RetainGObject(g_file_info_get_icon(info.get()));
    }
  }
  if (!icon) {
    return false;
  }
  // The icon theme of the screen; without one, the default theme read afresh.
  TGObjectPtr<GtkIconTheme> ownTheme;
  GtkIconTheme *theme = nullptr;
  if (gdk_screen_get_default() != nullptr) {
    theme = gtk_icon_theme_get_default();
  } else {
    ownTheme = AdoptGObject(gtk_icon_theme_new());
    theme = ownTheme.get();
  }
  constexpr gint IconSize = 32;
  const auto info =
      AdoptGObject(gtk_icon_theme_lookup_by_gicon(theme, icon.get(), IconSize, GTK_ICON_LOOKUP_FORCE_SIZE));
  if (!info) {
    return false;
  }
  auto pixbuf = AdoptGObject(gtk_icon_info_load_icon(info.get(), nullptr));
  if (!pixbuf) {
    return false;
  }
  bitmap = std::move(pixbuf);
  return true;
}

std::int32_t TSysUtils::TrueFontWidth(const PangoFontDescription *aFont, const std::string &str) {
  TGObjectPtr<PangoContext> context;
  if (GdkScreen *screen = gdk_screen_get_default(); screen != nullptr) {
    context = AdoptGObject(gdk_pango_context_get_for_screen(screen));
  } else {
    context = AdoptGObject(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  }
  const auto layout = AdoptGObject(pango_layout_new(context.get()));
  pango_layout_set_font_description(layout.get(), aFont);
  pango_layout_set_text(layout.get(), str.data(), static_cast<int>(str.size()));
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  return width;
}

// ---- Sound ----------------------------------------------------------------

bool TSysUtils::PlaySoundFromStream(const TMemoryStream &stream, bool loop) {
  StopCurrentSound();
  if (gst_init_check(nullptr, nullptr, nullptr) == FALSE) {
    return false;
  }
  const char *chosen = g_getenv(AudioSinkVariable);
  const std::string_view sink = chosen != nullptr && chosen[0] != '\0' ? chosen : DefaultAudioSink;
  std::vector<std::string_view> sinks{sink};
  if (sink != FakeAudioSink) {
    sinks.push_back(FakeAudioSink);
  }
  for (const std::string_view attempt : sinks) {
    auto pipeline = MakeSoundPipeline(stream.Memory(), attempt);
    if (!pipeline) {
      continue;
    }
    auto sound = std::make_unique<TSound>(std::move(pipeline), loop);
    if (sound->Start()) {
      CurrentSound = std::move(sound);
      // The sink is told once, with the first sound that plays.
      static bool sinkReported = false;
      if (!sinkReported) {
        sinkReported = true;
        std::string detail = "sink " + std::string(attempt);
        if (attempt == FakeAudioSink && sink != FakeAudioSink) {
          detail += " (fake: " + std::string(sink) + " did not start)";
        } else if (chosen != nullptr && chosen[0] != '\0') {
          detail += " (" + std::string(AudioSinkVariable) + ")";
        }
        Trace("sound", detail);
      }
      return true;
    }
  }
  return false;
}

bool TSysUtils::StopCurrentSound() {
  CurrentSound.reset();
  return true;
}

TSoundStatus TSysUtils::CurrentSoundState() {
  TSoundStatus status;
  if (!CurrentSound) {
    return status;
  }
  status.CompletedPasses = CurrentSound->CompletedPasses();
  GstState state = GST_STATE_NULL;
  GstState pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(CurrentSound->Pipeline(), &state, &pending, 0);
  if (state == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING) {
    status.State = TSoundState::Playing;
  } else if (state >= GST_STATE_PAUSED || pending >= GST_STATE_PAUSED) {
    status.State = TSoundState::Starting;
  }
  return status;
}

GstElement *TSysUtils::CurrentSoundPipeline() noexcept {
  return CurrentSound ? CurrentSound->Pipeline() : nullptr;
}

} // namespace velmora::platform
