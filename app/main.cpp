// The Velmora runtime: opens the site package that this executable carries
// and shows it as a desktop application in one window.
//
// Start-up brings the process-wide objects up in a fixed order, each as a
// guard object in Run(); every way out (the window closed, an empty package,
// a refused password, a failure, SIGINT, SIGTERM, SIGHUP or SIGQUIT) unwinds
// exactly the guards that had been made, in reverse order:
//
//   start-up                                   shutdown (reverse)
//   1  toolkit, message boxes, main-thread     10 main window object, tray icon
//      dispatcher, signals (TApplication)         and pop-up windows destroyed
//   2  site package (ExeHtmlSite)               9 site package freed
//   3  OLE: nothing to start here               8 nothing to end
//   4  GlobalMainForm cleared                   7 GlobalMainForm cleared
//   5  web context (the app's data folders),    6 registry torn down
//      scheme registry + WebKit session
//   6  TemporalFiles; stale run folders swept   5 programs started from copies
//                                                 waited for, copies deleted
//   7  further platform layers: none            4 nothing to end
//   8  browser emulation setting                3 setting removed
//   9  application initialised: nothing more
//   10 taskbar button: GTK gives the main window its own
//   11 main window created (FormCreate)         1 FormClose when it closes
//   12 main window shown, message loop          2 the loop ends
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "AppIcon.h"
#include "DevMode.h"
#include "EventTrace.h"
#include "ExeResources.h"
#include "MainForm.h"
#include "bridge/BrowserJs.h"
#include "bridge/IEBrowserFix.h"
#include "desktop/SysUtils.h"
#include "gtk/CallbackGuard.h"
#include "gtk/GMainDispatcher.h"
#include "gtk/GObjectPtr.h"
#include "gtk/GtkMessageBoxes.h"
#include "protocol/AsyncPlugProto.h"
#include "site/AppConfig.h"
#include "site/ExeHtmlSite.h"
#include "site/GlobalMainForm.h"
#include "util/ApplicationTerminate.h"
#include "util/RunFolder.h"
#include "util/StrUtils.h"
#include "util/TemporalFiles.h"
#include "webkit/BrowserForm.h"
#include "webkit/MediaSupport.h"
#include "webkit/PageCookies.h"
#include "webkit/SchemeAdapter.h"

namespace {

using namespace velmora;

// GLib's signal sources do not take SIGQUIT: it is passed on as SIGTERM, so
// it ends the program the same normal way (copies deleted, no core dump).
extern "C" void ForwardQuitAsTerminate(int) {
  const int saved = errno;
  ::kill(::getpid(), SIGTERM);
  errno = saved;
}

const char *ProgramName(const char *argv0) {
  const char *slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
  return slash != nullptr ? slash + 1 : (argv0 != nullptr ? argv0 : "velmora");
}

// Where an app keeps its web data (local storage, IndexedDB, cookies) and its
// cache. An app with a valid AppId has folders of its own, named by it, so
// that renaming the app's file loses nothing and two apps of the same file
// name never share; one without keeps WebKit's place for the program
// ($XDG_DATA_HOME/<program name>/), as apps always did.
struct TWebDataFolders {
  std::string Data;
  std::string Cache;
};

std::optional<TWebDataFolders> OwnWebDataFolders(const std::string &appId) {
  if (appId.empty() || !AppIdProblem(appId).empty()) {
    return std::nullopt;
  }
  const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / "velmora" / appId;
  const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / "velmora" / appId;
  return TWebDataFolders{data.string(), cache.string()};
}

// An app that gets an AppId on an update finds the data that it kept in
// WebKit's place for the program: copied once into its own folder, before
// WebKit opens it. A copy, not a move: another app of the same file name may
// still read the old place. Best effort; what cannot be copied starts empty.
void TakeOverEarlierWebData(const std::filesystem::path &data) {
  std::error_code ec;
  const char *program = g_get_prgname();
  if (program == nullptr || *program == '\0' || std::string_view(program) == "velmora" ||
      std::filesystem::exists(data, ec)) {
    return;
  }
  const std::filesystem::path earlier = std::filesystem::path(g_get_user_data_dir()) / program;
  if (!std::filesystem::is_directory(earlier, ec)) {
    return;
  }
  std::filesystem::create_directories(data.parent_path(), ec);
  const std::filesystem::path part = data.string() + ".part-" + std::to_string(::getpid());
  std::filesystem::remove_all(part, ec);
  std::filesystem::copy(earlier, part,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
  if (ec || (std::filesystem::rename(part, data, ec), ec)) {
    std::filesystem::remove_all(part, ec);
  }
}

// WebKit's place for the program's web data when it is told none
// ($XDG_DATA_HOME/<program name>/); its data manager then names no folder.
std::string DefaultWebDataFolder() {
  const char *program = g_get_prgname();
  return (std::filesystem::path(g_get_user_data_dir()) / (program != nullptr ? program : "velmora")).string();
}

// The web context of the app's views. Cookies are kept in SQLite beside the
// other data, so that they last from run to run (WebKit keeps them in memory
// only unless told where).
platform::TGObjectPtr<WebKitWebContext> MakeWebContext(const std::string &appId) {
  if (const std::optional<TWebDataFolders> folders = OwnWebDataFolders(appId)) {
    TakeOverEarlierWebData(folders->Data);
    const platform::TGObjectPtr<WebKitWebsiteDataManager> manager =
        platform::AdoptGObject(webkit_website_data_manager_new(
            "base-data-directory", folders->Data.c_str(), "base-cache-directory", folders->Cache.c_str(), nullptr));
    const std::string cookies = (std::filesystem::path(folders->Data) / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    app::Trace("storage", folders->Data);
    return platform::AdoptGObject(webkit_web_context_new_with_website_data_manager(manager.get()));
  }
  WebKitWebContext *context = webkit_web_context_get_default();
  WebKitWebsiteDataManager *manager = webkit_web_context_get_website_data_manager(context);
  const char *named = webkit_website_data_manager_get_base_data_directory(manager);
  const std::string base = named != nullptr ? std::string(named) : DefaultWebDataFolder();
  const std::string cookies = (std::filesystem::path(base) / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  app::Trace("storage", base);
  return platform::RetainGObject(context);
}

// GTK's message dialogs, each box also reported to an observer.
class TRuntimeMessageBoxes final : public IMessageBoxes {
public:
  TModalResult Show(const TMessageBoxRequest &request) override {
    app::Trace("box", request.Title + "|" + request.Text);
    return FBoxes.Show(request);
  }

private:
  platform::TGtkMessageBoxes FBoxes;
};

// The application object: the toolkit and the process's message loop, the
// main window it owns, and the signals that end the program the normal way.
class TApplication {
public:
  TApplication(int argc, char **argv) {
    // The command line belongs to the pages' scripts: GTK gets none of it.
    std::vector<std::string> arguments{sys::ExecutablePath()};
    if (arguments[0].empty() && argc > 0) {
      arguments[0] = argv[0];
    }
    for (int i = 1; i < argc; ++i) {
      arguments.emplace_back(argv[i]);
    }
    bridge::SetCommandLine(std::move(arguments));
    g_set_prgname(ProgramName(argc > 0 ? argv[0] : nullptr));
    FHasDisplay = gtk_init_check(nullptr, nullptr) != FALSE;
    if (!FHasDisplay) {
      return; // failures go to standard error only
    }
    FDispatcher.emplace();
    SetMainThreadDispatcher(&*FDispatcher);
    FPreviousBoxes = SetMessageBoxes(&FBoxes);
    // System colours take their values from the style in force.
    TStrUtils::SetSystemColorResolver(&platform::TSysUtils::GetSystemColor);
    FSignals[0] = g_unix_signal_add(SIGINT, &TApplication::OnSignal, this);
    FSignals[1] = g_unix_signal_add(SIGTERM, &TApplication::OnSignal, this);
    FSignals[2] = g_unix_signal_add(SIGHUP, &TApplication::OnSignal, this);
    struct sigaction quit = {};
    quit.sa_handler = &ForwardQuitAsTerminate;
    sigemptyset(&quit.sa_mask);
    quit.sa_flags = SA_RESTART;
    FQuitForwarded = ::sigaction(SIGQUIT, &quit, &FPreviousQuit) == 0;
  }
  TApplication(const TApplication &) = delete;
  TApplication &operator=(const TApplication &) = delete;

  ~TApplication() {
    // The main window object and its components (the notification icon goes
    // with it), then the windows that pages opened.
    FMainForm.reset();
    platform::TBrowserForm::FreeApplicationForms();
    // The views are gone: their web context may go too, and the package's
    // cookies are written for the last time.
    platform::TWebBrowser::SetWebContext(nullptr);
    FWebContext.reset();
    platform::TPageCookies::SetCurrent(nullptr);
    FPageCookies.reset();
    if (!FHasDisplay) {
      return;
    }
    // SIGQUIT first: it is passed on as SIGTERM, whose source goes next.
    if (FQuitForwarded) {
      ::sigaction(SIGQUIT, &FPreviousQuit, nullptr);
    }
    for (const guint source : FSignals) {
      g_source_remove(source);
    }
    TStrUtils::SetSystemColorResolver(nullptr);
    SetMessageBoxes(FPreviousBoxes);
    SetMainThreadDispatcher(nullptr);
  }

  [[nodiscard]] bool HasDisplay() const noexcept { return FHasDisplay; }

  // Part of start-up step 5: the web context of every view, with the app's
  // own data folders (see MakeWebContext). It lives as long as the views.
  void CreateWebContext(const std::string &appId) {
    FWebContext = MakeWebContext(appId);
    platform::TWebBrowser::SetWebContext(FWebContext.get());
    // The package's own pages keep their cookies beside the other web data
    // (WebKit's jar takes http and https only).
    const char *data = webkit_website_data_manager_get_base_data_directory(
        webkit_web_context_get_website_data_manager(FWebContext.get()));
    FPageCookies.emplace((std::filesystem::path(data != nullptr ? data : DefaultWebDataFolder()) / "cookies").string());
    platform::TPageCookies::SetCurrent(&*FPageCookies);
  }

  // Start-up step 11: the main window and its creation handler.
  void CreateForm() {
    FMainForm = std::make_unique<app::TMainForm>();
    FMainForm->FormCreate();
    // A callback that ended the program during start-up (a nested loop of a
    // box or prompt) could not throw through the toolkit: it throws here.
    ThrowIfTerminateRequested();
  }

  // Start-up step 12: shows the main window and runs the message loop until
  // the main window has closed.
  void Run() {
    if (FTerminateRequested) {
      FMainForm->Close();
      return;
    }
    FMainForm->Show();
    FRunning = true;
    gtk_main();
    FRunning = false;
    // The loop ended by a callback that ended the program (its guard asked
    // for it) goes on here as the end it is.
    ThrowIfTerminateRequested();
  }

private:
  // SIGINT, SIGTERM and SIGHUP (and SIGQUIT, passed on as SIGTERM) close
  // every modal window (a box's answer is then "closed", the password prompt
  // counts as refused) and the main window. While the main window is being
  // created, start-up ends as a refused prompt ends it.
  static gboolean OnSignal(gpointer data) noexcept {
    auto *self = static_cast<TApplication *>(data);
    platform::Guarded([self] {
      self->CloseModalWindows();
      if (self->FRunning && self->FMainForm) {
        self->FMainForm->Close();
      } else {
        self->FTerminateRequested = true;
        // A box of start-up's own (an unknown style) was open: start-up
        // ends where a refused password prompt would end it.
        if (self->FMainForm) {
          self->FMainForm->RequestEndOfStartup();
        }
      }
    });
    return G_SOURCE_CONTINUE;
  }

  void CloseModalWindows() const {
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *item = toplevels; item != nullptr; item = item->next) {
      auto *window = static_cast<GtkWindow *>(item->data);
      if (gtk_window_get_modal(window) != FALSE && gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE) {
        gtk_window_close(window);
      }
    }
    g_list_free(toplevels);
  }

  bool FHasDisplay = false;
  std::optional<platform::TGMainDispatcher> FDispatcher;
  TRuntimeMessageBoxes FBoxes;
  IMessageBoxes *FPreviousBoxes = nullptr;
  guint FSignals[3] = {0, 0, 0};
  struct sigaction FPreviousQuit = {};
  bool FQuitForwarded = false;
  platform::TGObjectPtr<WebKitWebContext> FWebContext;
  std::optional<platform::TPageCookies> FPageCookies;
  std::unique_ptr<app::TMainForm> FMainForm;
  bool FRunning = false;
  bool FTerminateRequested = false;
};

// Step 2: the site package. An empty one shows the "Error" box and ends the
// program here with exit code 0.
// Development mode (a runtime without a package, started by "velmora-pack
// run") serves the author's folder in its place.
class TSitePackageModule {
public:
  TSitePackageModule() : FFolder(app::DevelopmentSite()) {
    ExeHtmlSite =
        FFolder ? std::make_unique<TExeHtmlSite>(FFolder) : std::make_unique<TExeHtmlSite>(sys::OpenExeResource);
  }
  TSitePackageModule(const TSitePackageModule &) = delete;
  TSitePackageModule &operator=(const TSitePackageModule &) = delete;
  ~TSitePackageModule() { ExeHtmlSite.reset(); }

  [[nodiscard]] const TFolderSite *Folder() const noexcept { return FFolder.get(); }

private:
  std::shared_ptr<TFolderSite> FFolder;
};

// Steps 4 and 7: the reference to the main window is empty outside the run.
class TGlobalMainFormModule {
public:
  TGlobalMainFormModule() noexcept { SetGlobalMainForm(nullptr); }
  TGlobalMainFormModule(const TGlobalMainFormModule &) = delete;
  TGlobalMainFormModule &operator=(const TGlobalMainFormModule &) = delete;
  ~TGlobalMainFormModule() { SetGlobalMainForm(nullptr); }
};

// Step 5: the scheme registry, with the session that serves registered
// schemes to the web views (the views' web context, made just before).
class TSchemeRegistryModule {
public:
  TSchemeRegistryModule() {
    protocol::InitializeSchemeRegistry();
    FSession = platform::InstallWebKitInternetSession(platform::TWebBrowser::WebContext());
  }
  TSchemeRegistryModule(const TSchemeRegistryModule &) = delete;
  TSchemeRegistryModule &operator=(const TSchemeRegistryModule &) = delete;
  ~TSchemeRegistryModule() {
    protocol::FinalizeSchemeRegistry();
    protocol::SetInternetSession(nullptr);
  }

private:
  protocol::TComPtr<platform::TWebKitInternetSession> FSession;
};

// Step 6: the list of temporary copies; freeing it deletes them and the
// run's private folder. Folders that earlier runs of this user could not
// remove (killed, crashed) go first.
//
// A program started from a copy that still runs when the main window has
// closed keeps the process alive, with no window, until it ends; then its
// copy is deleted. A signal (the one that ended the run, or one during the
// wait) ends the wait: the copies are deleted at once, and the program, which
// the system lets run on without its file, is left running.
class TTemporalFilesModule {
public:
  TTemporalFilesModule() {
    TRunFolder::SweepStale(platform::TSysUtils::GetTemporalDir());
    TemporalFiles = std::make_unique<TTemporalFiles>();
  }
  TTemporalFilesModule(const TTemporalFilesModule &) = delete;
  TTemporalFilesModule &operator=(const TTemporalFilesModule &) = delete;
  ~TTemporalFilesModule() {
    try {
      WaitForProgramsFromCopies();
    } catch (...) {
      // Nothing to wait for that can be told: the copies go now.
    }
    TemporalFiles.reset();
  }

private:
  void WaitForProgramsFromCopies() {
    const std::string runFolder = TemporalFiles ? TemporalFiles->RunFolderPath() : std::string();
    if (runFolder.empty()) {
      return;
    }
    const std::string folder = std::filesystem::absolute(runFolder).lexically_normal().string();
    const auto fromCopy = [&folder](const std::string &path) {
      return std::filesystem::path(path).lexically_normal().string().starts_with(folder);
    };
    bool any = false;
    for (const platform::TStartedProgram &program : platform::TSysUtils::StartedPrograms()) {
      any = any || fromCopy(program.Path);
    }
    if (!any) {
      return;
    }
    HideAllWindows();
    FProgramsWait.Wait(fromCopy);
  }

  // Pop-up windows that pages opened are still there until the application
  // object goes; no window is shown while the process waits.
  static void HideAllWindows() {
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *item = toplevels; item != nullptr; item = item->next) {
      gtk_widget_hide(GTK_WIDGET(item->data));
    }
    g_list_free(toplevels);
    if (GdkDisplay *display = gdk_display_get_default(); display != nullptr) {
      gdk_display_flush(display);
    }
  }

  // Takes note of the signals from start-up step 6 on.
  platform::TStartedProgramsWait FProgramsWait;
};

// Step 8: the browser emulation setting, written for every start that gets
// this far and removed again on every way out.
class TBrowserEmulationModule {
public:
  TBrowserEmulationModule() noexcept { bridge::TIEBrowserFix::Initialize(); }
  TBrowserEmulationModule(const TBrowserEmulationModule &) = delete;
  TBrowserEmulationModule &operator=(const TBrowserEmulationModule &) = delete;
  ~TBrowserEmulationModule() { bridge::TIEBrowserFix::Uninitialize(); }
};

void ReportStartupFailure(const TApplication &application, const char *program, const std::exception &e) {
  std::fprintf(stderr, "%s: %s\n", program, e.what());
  if (application.HasDisplay()) {
    ShowMessageBox(e.what(), "Error", TMsgDlgType::mtError);
  }
}

int Run(int argc, char **argv) {
  // 1. The toolkit and the application object; no window yet.
  TApplication application(argc, argv);
  try {
    // 2.
    const TSitePackageModule sitePackage;
    if (!application.HasDisplay()) {
      throw std::runtime_error("cannot open the display");
    }
    // 3. OLE has no counterpart: GLib's main context needs no start-up and
    //    every object lives on this one thread.
    // 4.
    const TGlobalMainFormModule globalMainForm;
    // 5.
    application.CreateWebContext(TAppConfig(ExeHtmlSite->IniFile()).AppId());
    const TSchemeRegistryModule schemeRegistry;
    // 6.
    TTemporalFilesModule temporalFiles;
    platform::EnablePackagedMedia(platform::TWebBrowser::WebContext(), *TemporalFiles, sitePackage.Folder());
    // 7. The remaining layers (pictures, styles) start with GTK in step 1.
    // 8.
    const TBrowserEmulationModule browserEmulation;
    // The author's tools: in development mode, or in an app built with them.
    std::optional<app::TDeveloperTools> developerTools;
    std::optional<app::TFolderWatch> folderWatch;
    if (sitePackage.Folder() != nullptr) {
      developerTools.emplace(true);
      folderWatch.emplace(*sitePackage.Folder());
    } else if (TAppConfig(ExeHtmlSite->IniFile()).DevTools()) {
      developerTools.emplace(false);
    }
    // 9. The application object was fully set up in step 1.
    // 10. Each GTK toplevel has its own taskbar entry, the main window too.
    // 11. May end the program early (the password prompt refused).
    // The app's icon for every window; the main window names one of its own.
    const bool appIcon = app::LoadAppIcon();
    application.CreateForm();
    if (appIcon) {
      app::ApplyAppIconToWindows();
    }
    // 12.
    application.Run();
    return 0;
  } catch (const std::exception &e) {
    ReportStartupFailure(application, ProgramName(argc > 0 ? argv[0] : nullptr), e);
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Run(argc, argv);
  } catch (const EApplicationTerminate &e) {
    return e.ExitCode();
  } catch (...) {
    return 1;
  }
}
