#include "MainForm.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "AppIcon.h"
#include "EventTrace.h"
#include "desktop/SysUtils.h"
#include "gtk/CallbackGuard.h"
#include "gtk/RestrictedForm.h"
#include "gtk/SourceHandle.h"
#include "gtk/StylesUtils.h"
#include "gtk/WindowFrame.h"
#include "site/AppConfig.h"
#include "site/ExeHtmlSite.h"
#include "util/ApplicationTerminate.h"
#include "util/Captions.h"

namespace velmora::app {

namespace {

constexpr std::uint16_t VK_ESCAPE = 27;

TAppConfig Config() {
  return TAppConfig(ExeHtmlSite->IniFile());
}

// A size within a window's limits (0 or less: no limit); a minimum above the
// maximum wins.
int WithinLimits(int size, int minimum, int maximum) {
  if (maximum > 0) {
    size = std::min(size, maximum);
  }
  if (minimum > 0) {
    size = std::max(size, minimum);
  }
  return size;
}

} // namespace

TMainForm::TMainForm() : FWindow(platform::HoldToplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  GtkWindow *window = Window();
  SetCaption(std::string(DesignedCaption));
  gtk_window_set_default_size(window, DesignedClientWidth, DesignedClientHeight);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(window, IconName);
  ApplyConstraints();
  // Handlers last, once nothing of the construction can fail.
  g_signal_connect(window, "delete-event", G_CALLBACK(&TMainForm::OnDeleteEvent), this);
  // The window's own key handler runs before the focused control's: the
  // window sees every key first.
  g_signal_connect(window, "key-press-event", G_CALLBACK(&TMainForm::OnKeyPressEvent), this);
  if (TraceEnabled()) {
    // Pop-up windows, host calls and sounds are reported from the platform
    // layer through this hook.
    platform::TSysUtils::TraceHook = &Trace;
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget *widget, GdkEvent *, gpointer) -> gboolean {
                       platform::Guarded([widget] { Trace("shown", gtk_window_get_title(GTK_WINDOW(widget))); });
                       return FALSE;
                     }),
                     nullptr);
  }
}

TMainForm::~TMainForm() {
  ReleaseOwned();
  FDeferredClose.reset();
  g_signal_handlers_disconnect_by_data(FWindow.get(), this);
  FTrayIcon.reset();
}

// ---------------------------------------------------------------------------
// Creation

void TMainForm::FormCreate() {
  // Whatever a step raises, what the window owns by then is released.
  class TReleaseOnFailure {
  public:
    explicit TReleaseOnFailure(TMainForm &form) noexcept : FForm(form) {}
    TReleaseOnFailure(const TReleaseOnFailure &) = delete;
    TReleaseOnFailure &operator=(const TReleaseOnFailure &) = delete;
    ~TReleaseOnFailure() {
      if (std::uncaught_exceptions() > FFailures) {
        FForm.ReleaseOwned();
      }
    }

  private:
    TMainForm &FForm;
    int FFailures = std::uncaught_exceptions();
  };
  const TReleaseOnFailure releaseOnFailure(*this);
  // 1. The sound buffer belongs to the file actions, made on first use
  //    (they read the settings of steps 6 and 10 to 14).
  // 2. Dialogs: the save dialog is GTK's own file chooser and message boxes
  //    are our GTK message dialogs for the whole run; nothing to switch.
  // 3.
  FIsMinimized = false;
  // 4.
  SetGlobalMainForm(this);
  // 5.
  FAppTheme = Config().AppTheme();
  platform::TStylesUtils::TrySetStyle(FAppTheme, true);
  // 6.
  FAppTitle = Config().AppTitle();
  // 7.
  if (platform::IsWaylandWindow(Window())) {
    // The compositor alone places windows: neither the prompt nor the main
    // window is centred by us, nor are pop-ups moved where pages ask.
    Trace("wayland", "placement");
  }
  AskAccessPassword();
  // 8.
  RegisterSiteProtocol();
  // 9.
  if (Config().UseTrayIcon()) {
    SetTrayIconVisible(true);
  }
  // 10.
  FAppRootDir = Config().RootDirName();
  // 11.
  FEscapeClose = Config().AppEscapeClose();
  // 12.
  FIndexFile = std::string(SiteProtocol) + "://" + Config().IndexPage();
  // 13.
  FExtractExts = Config().ExtractFileExts();
  // 14.
  FExecuteExts = Config().ExecuteFileExts();
  // 15.
  platform::SetOuterSize(Window(), Config().AppWindowWidth(), std::nullopt);
  platform::SetOuterSize(Window(), std::nullopt, Config().AppWindowHeight());
  // 16.
  HideJavaScriptError = Config().HideJsErrors();
  // 17.
  if (Config().AppWindowStyle() == 1) {
    SetBorderStyle(static_cast<std::int32_t>(TFormBorderStyle::bsNone));
    gtk_window_maximize(Window());
  } else {
    // 18.1
    SetBorderStyle(Config().AppBorderStyle());
    // 18.2
    const int minWidth = Config().AppWindowMinWidth();
    const int maxWidth = Config().AppWindowMaxWidth();
    const int minHeight = Config().AppWindowMinHeight();
    const int maxHeight = Config().AppWindowMaxHeight();
    // 18.3
    if (minWidth > 0) {
      FConstraints.MinWidth = minWidth;
    }
    if (maxWidth > 0) {
      FConstraints.MaxWidth = maxWidth;
    }
    if (minHeight > 0) {
      FConstraints.MinHeight = minHeight;
    }
    if (maxHeight > 0) {
      FConstraints.MaxHeight = maxHeight;
    }
    // A window of fixed size keeps the size it has when it is fixed, and
    // GTK then takes no limits for it: the size is brought within them
    // instead. Limits left set would hold back that size when it is set
    // again once the frame is known.
    if (gtk_window_get_resizable(Window()) != FALSE) {
      ApplyConstraints();
    } else {
      platform::SetOuterLimits(Window(), {});
      platform::SetOuterSize(Window(),
                             WithinLimits(Config().AppWindowWidth(), FConstraints.MinWidth, FConstraints.MaxWidth),
                             WithinLimits(Config().AppWindowHeight(), FConstraints.MinHeight, FConstraints.MaxHeight));
    }
    // 18.4
    if (Config().AppWindowOrder() == 1) {
      gtk_window_set_keep_above(Window(), TRUE);
      if (platform::IsWaylandWindow(Window())) {
        Trace("wayland", "on-top"); // xdg-shell has no request for it
      }
    }
  }
  // 19.
  SetCaption(FAppTitle);
  if (FTrayIcon) {
    FTrayIcon->SetHint(FAppTitle);
  }
  // 20.
  CreateBrowser();
}

void TMainForm::AskAccessPassword() {
  if (FEndOfStartupRequested || !platform::AskAccessPassword(Config().AppPassword(), FAppTitle)) {
    throw EApplicationTerminate(0);
  }
}

void TMainForm::RegisterSiteProtocol() {
  FVelProtocol = std::make_unique<protocol::TInternetProtocol>();
  FVelProtocol->SetProtocol(SiteProtocol);
  FVelProtocol->SetOnRequestStream(
      [this](protocol::TInternetProtocol *sender, const std::string &request, std::unique_ptr<TStream> &stream) {
        HandleProtocolRequest(sender, request, stream);
      });
  FVelProtocol->SetActive(true);
}

void TMainForm::CreateBrowser() {
  FBrowserForm = std::make_unique<platform::TBrowserForm>(GTK_CONTAINER(FWindow.get()));
  FBrowserForm->WebBrowser->OnKeyDown = [this](platform::TWebBrowser *sender, std::uint16_t &key,
                                               std::uint32_t scanCode, platform::TShiftState shift) {
    WebBrowserKeyDown(sender, key, scanCode, shift);
  };
  if (TraceEnabled()) {
    g_signal_connect(FBrowserForm->WebBrowser->View(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView *view, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_FINISHED) {
                         const char *uri = webkit_web_view_get_uri(view);
                         Trace("loaded", uri != nullptr ? uri : "");
                       }
                     }),
                     nullptr);
  }
  FBrowserForm->WebBrowser->Navigate(FIndexFile);
}

void TMainForm::Show() {
  gtk_widget_show(FWindow.get());
}

// ---------------------------------------------------------------------------
// The window's shape

// The caption as shown is also the one that pop-up windows and the page's
// dialogs take over.
void TMainForm::SetCaption(const std::string &caption) {
  FCaption = CutCaption(caption);
  gtk_window_set_title(Window(), FCaption.c_str());
}

std::string TMainForm::Caption() const {
  return FCaption;
}

void TMainForm::SetBorderStyle(std::int32_t value) {
  GtkWindow *window = Window();
  bool decorated = true;
  bool resizable = true;
  GdkWindowTypeHint hint = GDK_WINDOW_TYPE_HINT_NORMAL;
  switch (static_cast<TFormBorderStyle>(value)) {
  case TFormBorderStyle::bsNone:
    decorated = false;
    break;
  case TFormBorderStyle::bsSingle:
    resizable = false;
    break;
  case TFormBorderStyle::bsDialog:
    hint = GDK_WINDOW_TYPE_HINT_DIALOG;
    resizable = false;
    break;
  case TFormBorderStyle::bsToolWindow:
    hint = GDK_WINDOW_TYPE_HINT_UTILITY;
    resizable = false;
    break;
  case TFormBorderStyle::bsSizeToolWin:
    hint = GDK_WINDOW_TYPE_HINT_UTILITY;
    break;
  case TFormBorderStyle::bsSizeable:
  default: // values the packer never writes frame the window as sizeable
    break;
  }
  gtk_window_set_decorated(window, decorated ? TRUE : FALSE);
  gtk_window_set_resizable(window, resizable ? TRUE : FALSE);
  gtk_window_set_type_hint(window, hint);
}

void TMainForm::ApplyConstraints() {
  platform::SetOuterLimits(
      Window(), {FConstraints.MinWidth, FConstraints.MaxWidth, FConstraints.MinHeight, FConstraints.MaxHeight});
}

// ---------------------------------------------------------------------------
// Keys and the notification icon

void TMainForm::FormKeyDown(std::uint16_t &Key, platform::TShiftState) {
  if (FEscapeClose && Key == VK_ESCAPE) {
    Close();
  }
}

void TMainForm::WebBrowserKeyDown(platform::TWebBrowser *, std::uint16_t &Key, std::uint32_t, platform::TShiftState) {
  if (FEscapeClose && Key == VK_ESCAPE) {
    Close();
  }
}

gboolean TMainForm::OnKeyPressEvent(GtkWidget *, GdkEventKey *event, gpointer self) noexcept {
  platform::Guarded([&] {
    std::uint16_t key = platform::VirtualKeyFromKeyval(event->keyval);
    static_cast<TMainForm *>(self)->FormKeyDown(key, platform::ShiftStateFromModifiers(event->state));
  });
  return FALSE;
}

// The icon is known to the desktop by the program's name, as the window is
// (its application id on Wayland, its class on X11).
void TMainForm::SetTrayIconVisible(bool visible) {
  if (!FTrayIcon) {
    if (!visible) {
      return;
    }
    const char *id = g_get_prgname();
    FTrayIcon = std::make_unique<platform::TTrayIcon>(
        id != nullptr ? id : "velmora", IconName,
        [this] {
          if (!FClosed) {
            TrayIconClick();
          }
        },
        [](platform::TTrayHost host) { Trace("tray", platform::TrayHostName(host)); });
    FTrayIcon->SetPicture(AppIconPicture());
  }
  FTrayIcon->SetVisible(visible);
}

void TMainForm::TrayIconClick() {
  if (!FIsMinimized) {
    FIsMinimized = true;
    gtk_widget_hide(FWindow.get());
  } else {
    FIsMinimized = false;
    gtk_window_present(Window());
  }
}

// ---------------------------------------------------------------------------
// Closing

gboolean TMainForm::OnDeleteEvent(GtkWidget *, GdkEvent *, gpointer self) noexcept {
  platform::Guarded([&] { static_cast<TMainForm *>(self)->Close(); });
  return TRUE;
}

void TMainForm::Close() {
  if (FClosed) {
    return;
  }
  // Inside a nested loop (a modal box opened by a page's call) the caller's
  // browser window is still on the stack: close once that loop has ended.
  if (g_main_depth() > 1) {
    if (!platform::SourcePending(FDeferredClose)) {
      FDeferredClose = platform::AddTimeout(50, &TMainForm::OnDeferredClose, this);
    }
    return;
  }
  FClosed = true;
  FormClose();
  gtk_widget_hide(FWindow.get());
  Trace("closed");
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
}

bool TMainForm::CloseWhenUnnested() {
  if (g_main_depth() > 1) {
    return false;
  }
  Close();
  return true;
}

gboolean TMainForm::OnDeferredClose(gpointer self) noexcept {
  auto *form = static_cast<TMainForm *>(self);
  // A failure ends the source too: the close has been tried.
  const bool done = platform::GuardedOr(true, [form] { return form->CloseWhenUnnested(); });
  return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void TMainForm::FormClose() {
  platform::TSysUtils::StopCurrentSound();
  FFileActions.reset();
  FBrowserForm.reset();
  FVelProtocol.reset();
  FRequestHandler.reset(); // its reader goes with the site package
}

// Releasing frees memory, stops the sound and unregisters a name; a failure
// there is shown as any failure of an event handler is, and the rest of the
// release goes on where its caller is.
void TMainForm::ReleaseOwned() noexcept {
  platform::Guarded([this] { FormClose(); });
}

// ---------------------------------------------------------------------------
// Requests, templates and packaged files

void TMainForm::HandleProtocolRequest(protocol::TInternetProtocol *, const std::string &Request,
                                      std::unique_ptr<TStream> &Stream) {
  Trace("request", Request);
  if (!FRequestHandler) {
    FRequestHandler = std::make_unique<TSiteRequestHandler>(ExeHtmlSite->ZipFile(), FAppRootDir, FAppTitle);
  }
  FRequestHandler->HandleProtocolRequest(Request, Stream);
}

void TMainForm::IncludeTemplates(std::string_view path, TMemoryStream &stream) const {
  TTemplateIncluder(ExeHtmlSite->ZipFile(), FAppRootDir).IncludeTemplates(path, stream);
}

int TMainForm::FindTemplateFile(std::string_view path) const noexcept {
  return TTemplateIncluder(ExeHtmlSite->ZipFile(), FAppRootDir).FindTemplateFile(path);
}

platform::TPackagedFileActions &TMainForm::FileActions() {
  if (!FFileActions) {
    FFileActions = std::make_unique<platform::TPackagedFileActions>(
        ExeHtmlSite->ZipFile(), platform::TFileActionsSettings{FAppRootDir, FExtractExts, FExecuteExts, FAppTitle});
  }
  return *FFileActions;
}

bool TMainForm::IsRuntime() {
  return true;
}

bool TMainForm::OpenFile(const std::string &filePath) {
  return FileActions().OpenFile(filePath);
}

bool TMainForm::PlayWavSound(const std::string &wavPath, bool loop) {
  return FileActions().PlayWavSound(wavPath, loop);
}

bool TMainForm::HandleDownloableFiles(const std::string &url) {
  return FileActions().HandleDownloableFiles(url);
}

} // namespace velmora::app
