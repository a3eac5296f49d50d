#include "webkit/BrowserForm.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "desktop/SysUtils.h"
#include "gtk/CallbackGuard.h"
#include "gtk/WindowFrame.h"
#include "site/GlobalMainForm.h"
#include "util/Captions.h"
#include "util/SysExceptions.h"

namespace velmora::platform {

namespace {

std::vector<std::unique_ptr<TBrowserForm>> &Forms() noexcept {
  static std::vector<std::unique_ptr<TBrowserForm>> forms;
  return forms;
}

TGlobalMainForm &MainForm() {
  TGlobalMainForm *form = GlobalMainForm();
  if (form == nullptr) {
    throw Exception("The main window does not exist");
  }
  return *form;
}

} // namespace

// Each constructor connects the window's handlers last: a creation that
// fails takes the window with it, and no handler is left pointing at a form
// that never was.
TBrowserForm::TBrowserForm() {
  Build(nullptr, nullptr);
  FormCreate();
  ConnectWindow();
}

TBrowserForm::TBrowserForm(GtkContainer *parent) {
  Build(parent, nullptr);
  FormCreate();
  Show();
}

TBrowserForm::TBrowserForm(TOpenerKey opener) {
  Build(nullptr, opener.Opener->View());
  FormCreate();
  ConnectWindow();
}

TBrowserForm::~TBrowserForm() {
  FRelease.reset();
  StopPlacementTimer();
  if (FWindow != nullptr) {
    g_signal_handlers_disconnect_by_data(FWindow.get(), this);
  }
  WebBrowser.reset();
  FJavaScript.reset();
  FWindow.reset();
}

void TBrowserForm::Build(GtkContainer *parent, WebKitWebView *relatedView) {
  WebBrowser = std::make_unique<TWebBrowser>(relatedView);
  // Designed values of the control.
  WebBrowser->SetSilent(false);
  WebBrowser->SetDisableCtrlShortcuts("Y");
  WebBrowser->OnNavigateComplete2 = [this](TWebBrowser *sender, const std::string &url) {
    WebBrowserNavigateComplete2(sender, url);
  };
  WebBrowser->OnReadyToShow = [this](TWebBrowser *) {
    if (FShowWhenReady && FWindow != nullptr) {
      FShowWhenReady = false;
      gtk_widget_show_all(FWindow.get());
      TracePopup("shown", FCaption);
    }
  };
  if (parent != nullptr) {
    gtk_container_add(parent, WebBrowser->Widget());
    return;
  }
  FWindow = HoldToplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(GTK_WINDOW(FWindow.get()), DesignedClientWidth, DesignedClientHeight);
  gtk_container_add(GTK_CONTAINER(FWindow.get()), WebBrowser->Widget());
  gtk_widget_add_events(FWindow.get(), GDK_PROPERTY_CHANGE_MASK);
}

void TBrowserForm::ConnectWindow() {
  // The close box closes the form; what happens to the window is up to the
  // close action.
  g_signal_connect(FWindow.get(), "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer data) -> gboolean {
                     Guarded([data] { static_cast<TBrowserForm *>(data)->Close(); });
                     return TRUE;
                   }),
                   this);
  // Placed by the window manager, and framed (the frame's report may come
  // before or after the window is mapped).
  const auto placed = +[](GtkWidget *, GdkEvent *, gpointer data) -> gboolean {
    Guarded([data] { static_cast<TBrowserForm *>(data)->WindowPlaced(); });
    return FALSE;
  };
  g_signal_connect(FWindow.get(), "map-event", G_CALLBACK(placed), this);
  g_signal_connect(FWindow.get(), "configure-event", G_CALLBACK(placed), this);
  g_signal_connect(FWindow.get(), "property-notify-event", G_CALLBACK(placed), this);
}

void TBrowserForm::SetCaption(const std::string &caption) {
  FCaption = caption;
  if (FWindow != nullptr) {
    gtk_window_set_title(GTK_WINDOW(FWindow.get()), CutCaption(caption).c_str());
  }
}

void TBrowserForm::FormCreate() {
  FHasBeenClosed = false;
  FClosedByScript = false;
  FJavaScript = std::make_unique<bridge::TBrowserJs>([] { TSysUtils::StopCurrentSound(); });
  // Copied once: neither the main window's later captions nor the page's
  // title change it.
  SetCaption(MainForm().Caption());
  WebBrowser->SetDropHandlingType(TDropHandlingType::ddtNo);
  WebBrowser->SetRegisterAsBrowser(true);
  WebBrowser->SetRegisterAsDropTarget(false);
  WebBrowser->SetDisabledPopupMenus({TPopupMenu::rcmAll});
  WebBrowser->DialogBoxes.NewCaption = Caption();
  WebBrowser->SetScriptErrorAction(TScriptErrorAction::eaContinue);
  WebBrowser->DisableErrors.SetScriptErrorsSuppressed(true);
  if (MainForm().IsRuntime() && !MainForm().HideJavaScriptError) {
    WebBrowser->SetScriptErrorAction(TScriptErrorAction::eaAskUser);
    WebBrowser->DisableErrors.SetScriptErrorsSuppressed(false);
  }
  WebBrowser->SetUserInterfaceOptions({TUserInterfaceOption::DisableTextSelect, TUserInterfaceOption::DisableHelpMenu,
                                       TUserInterfaceOption::DontUse3DBorders,
                                       TUserInterfaceOption::DisablePicsRatings});

  TWebBrowser &browser = *WebBrowser;
  browser.OnInvoke = [this](TWebBrowser *sender, std::int32_t id, std::uint16_t flags, bridge::TDispParams &params,
                            bridge::TVariant *result,
                            HRESULT &rezult) { WebBrowserInvoke(sender, id, flags, params, result, rezult); };
  browser.OnGetExternal = [this](TWebBrowser *sender, IExternalDispatch *&dispatch) {
    WebBrowserGetExternal(sender, dispatch);
  };
  browser.OnGetIDsOfNames = [this](TWebBrowser *sender, const std::vector<std::string> &names,
                                   std::vector<std::int32_t> &ids,
                                   HRESULT &rezult) { WebBrowserGetIDsOfNames(sender, names, ids, rezult); };
  browser.OnNewWindow2 = [this](TWebBrowser *sender, TWebBrowser *&ppDisp, bool &cancel) {
    WebBrowserNewWindow2(sender, ppDisp, cancel);
  };
  browser.OnNewWindow3 = [this](TWebBrowser *sender, TWebBrowser *&ppDisp, bool &cancel, std::uint32_t flags,
                                const std::string &context, const std::string &url) {
    WebBrowserNewWindow3(sender, ppDisp, cancel, flags, context, url);
  };
  browser.OnBeforeNavigate2 = [this](TWebBrowser *sender, const std::string &url, const std::string &frame,
                                     bool &cancel) { WebBrowserBeforeNavigate2(sender, url, frame, cancel); };
  browser.OnWindowClosing = [this](TWebBrowser *sender, bool child, bool &cancel) {
    WebBrowserWindowClosing(sender, child, cancel);
  };
  browser.OnWindowSetTop = [this](TWebBrowser *sender, std::int32_t value) { WebBrowserWindowSetTop(sender, value); };
  browser.OnWindowSetLeft = [this](TWebBrowser *sender, std::int32_t value) { WebBrowserWindowSetLeft(sender, value); };
  browser.OnWindowSetWidth = [this](TWebBrowser *sender, std::int32_t value) {
    WebBrowserWindowSetWidth(sender, value);
  };
  browser.OnWindowSetHeight = [this](TWebBrowser *sender, std::int32_t value) {
    WebBrowserWindowSetHeight(sender, value);
  };
  browser.OnWindowSetResizable = [this](TWebBrowser *sender, bool resizable) {
    WebBrowserWindowSetResizable(sender, resizable);
  };
}

void TBrowserForm::FormClose(TCloseAction &) {
  FHasBeenClosed = true;
  // A window that its page's script is closing keeps its control: the
  // control is still inside its closing event. It goes with the window.
  if (!FClosedByScript) {
    WebBrowser.reset();
  }
  FJavaScript.reset();
}

void TBrowserForm::Show() {
  if (FWindow == nullptr) {
    if (WebBrowser) {
      gtk_widget_show(WebBrowser->Widget());
    }
    return;
  }
  if (WebBrowser && WebBrowser->AwaitingReadyToShow()) {
    FShowWhenReady = true;
    return;
  }
  gtk_widget_show_all(FWindow.get());
  TracePopup("shown", FCaption);
}

void TBrowserForm::TracePopup(std::string_view what, std::string_view detail) const noexcept {
  if (FPopupId == 0 || TSysUtils::TraceHook == nullptr) {
    return;
  }
  Unobtrusive([&] {
    std::string text = std::to_string(FPopupId) + ' ';
    text.append(what);
    if (!detail.empty()) {
      text += ' ';
      text.append(detail);
    }
    TSysUtils::Trace("popup", text);
  });
}

void TBrowserForm::Close() {
  if (FWindow == nullptr || FReleasePending) {
    return;
  }
  TCloseAction action = TCloseAction::caHide;
  FormClose(action);
  switch (action) {
  case TCloseAction::caNone:
    return;
  case TCloseAction::caMinimize:
    gtk_window_iconify(GTK_WINDOW(FWindow.get()));
    return;
  case TCloseAction::caHide:
  case TCloseAction::caFree:
    FShowWhenReady = false;
    gtk_widget_hide(FWindow.get());
    TracePopup("closed");
    ReleaseLater();
    return;
  }
}

// A closed pop-up kept as it was would keep its page, which holds on to
// megabytes, threads and descriptors of the web process for the rest of the
// run. The control may still be inside the event that closed the window
// (window.close() raises it from the view's close signal), so the form goes
// from the main loop, never from inside its own event.
void TBrowserForm::ReleaseLater() {
  if (FPopupId == 0) {
    return; // not one of ApplicationForms
  }
  FReleasePending = true;
  // The form holds the source: freed meanwhile (with all forms), it takes
  // the source with it.
  FRelease = AddIdle(G_PRIORITY_DEFAULT_IDLE, &TBrowserForm::OnRelease, this);
}

gboolean TBrowserForm::OnRelease(gpointer data) noexcept {
  const auto *self = static_cast<const TBrowserForm *>(data);
  auto &forms = Forms();
  const auto found = std::find_if(forms.begin(), forms.end(),
                                  [self](const std::unique_ptr<TBrowserForm> &form) { return form.get() == self; });
  if (found != forms.end()) {
    // Out of the list first: what its destruction raises sees the list
    // without it. The form's handle of this source goes with it, which ends
    // the source as its return value would.
    std::unique_ptr<TBrowserForm> form = std::move(*found);
    forms.erase(found);
    Guarded([&] {
      form->TracePopup("released");
      form.reset();
    });
  }
  return G_SOURCE_REMOVE;
}

bool TBrowserForm::Visible() const noexcept {
  if (FWindow != nullptr) {
    return gtk_widget_get_visible(FWindow.get()) != FALSE;
  }
  return WebBrowser && gtk_widget_get_visible(WebBrowser->Widget()) != FALSE;
}

// A dialog border cannot be resized; WebKit's window has no separate frame
// of its own, so the window manager's hint carries the border.
void TBrowserForm::SetBorderStyle(TFormBorderStyle value) {
  FBorderStyle = value;
  if (FWindow == nullptr) {
    return;
  }
  const bool sizeable = value == TFormBorderStyle::bsSizeable;
  gtk_window_set_type_hint(GTK_WINDOW(FWindow.get()),
                           sizeable ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(GTK_WINDOW(FWindow.get()), sizeable ? TRUE : FALSE);
}

// ---------------------------------------------------------------------------
// Event handlers

void TBrowserForm::WebBrowserNewWindow2(TWebBrowser *, TWebBrowser *&ppDisp, bool &) {
  OpenNewWindow(ppDisp);
}

void TBrowserForm::WebBrowserNewWindow3(TWebBrowser *, TWebBrowser *&ppDisp, bool &, std::uint32_t, const std::string &,
                                        const std::string &) {
  OpenNewWindow(ppDisp);
}

void TBrowserForm::OpenNewWindow(TWebBrowser *&ppDisp) {
  // The engine loads the page into a control that shares this one's web
  // process: the new form's control is made related to this form's.
  Forms().push_back(std::make_unique<TBrowserForm>(TOpenerKey{WebBrowser.get()}));
  TBrowserForm &form = *Forms().back();
  static int lastPopupId = 0;
  form.FPopupId = ++lastPopupId;
  form.Show();
  ppDisp = form.WebBrowser->Application();
  form.WebBrowser->SetRegisterAsBrowser(true);
}

void TBrowserForm::WebBrowserBeforeNavigate2(TWebBrowser *, const std::string &URL, const std::string &, bool &Cancel) {
  Cancel = MainForm().HandleDownloableFiles(URL);
}

void TBrowserForm::WebBrowserNavigateComplete2(TWebBrowser *, const std::string &URL) {
  TracePopup("loaded", URL);
  WebBrowser->SetTop(0);
  WebBrowser->SetLeft(0);
}

void TBrowserForm::WebBrowserWindowClosing(TWebBrowser *, bool IsChildWindow, bool &) {
  if (IsChildWindow) {
    if (FHasBeenClosed) {
      return;
    }
    FClosedByScript = true;
    Close();
    return;
  }
  TGlobalMainForm &main = MainForm();
  main.DesignTimeForceClose = true;
  main.Close();
}

// The geometry requests move and size a free-standing window; an embedded
// form has no window of its own to move.
void TBrowserForm::WebBrowserWindowSetLeft(TWebBrowser *, std::int32_t value) {
  FLeft = value;
  ApplyPosition();
}

void TBrowserForm::WebBrowserWindowSetTop(TWebBrowser *, std::int32_t value) {
  FTop = value;
  ApplyPosition();
}

void TBrowserForm::WebBrowserWindowSetWidth(TWebBrowser *, std::int32_t value) {
  FWidth = value;
  ApplySize();
}

void TBrowserForm::WebBrowserWindowSetHeight(TWebBrowser *, std::int32_t value) {
  FHeight = value;
  ApplySize();
}

// The window's own position is read back only for a coordinate the page
// never gave, and only once the window manager has placed and framed the
// window: until then GTK answers with a position nobody chose, and right
// after a move it still answers with the old one. Where no window manager
// frames windows, the window stays where it was mapped.
void TBrowserForm::ApplyPosition() {
  FMoveAwaitsPlacement = false;
  if (FWindow == nullptr || (!FLeft && !FTop)) {
    return;
  }
  GtkWindow *window = GTK_WINDOW(FWindow.get());
  int x = 0, y = 0;
  if (!FLeft || !FTop) {
    if (gtk_widget_get_mapped(FWindow.get()) == FALSE || SourcePending(FPlacementTimer)) {
      FMoveAwaitsPlacement = true;
      return;
    }
    GdkRectangle frame{0, 0, 0, 0};
    gdk_window_get_frame_extents(gtk_widget_get_window(FWindow.get()), &frame);
    x = frame.x;
    y = frame.y;
  }
  gtk_window_move(window, FLeft.value_or(x), FTop.value_or(y));
}

bool TBrowserForm::Framed() const {
  const GtkBorder frame = FrameExtents(GTK_WINDOW(FWindow.get()));
  return frame.left != 0 || frame.right != 0 || frame.top != 0 || frame.bottom != 0;
}

// Both dimensions go to the outer-size helper at once: it would fill a
// missing one in from the window's current size, which is the old one while
// a resize is on its way. A designed dimension is the designed client size
// plus the frame; before the frame is known that is a guess, set again once
// it is.
void TBrowserForm::ApplySize() {
  FSizeAwaitsFrame = false;
  if (FWindow == nullptr || (!FWidth && !FHeight)) {
    return;
  }
  GtkWindow *window = GTK_WINDOW(FWindow.get());
  const GtkBorder frame = FrameExtents(window);
  const int width = FWidth.value_or(DesignedClientWidth + frame.left + frame.right);
  const int height = FHeight.value_or(DesignedClientHeight + frame.top + frame.bottom);
  SetOuterSize(window, width, height);
  FSizeAwaitsFrame =
      (!FWidth || !FHeight) && frame.left == 0 && frame.right == 0 && frame.top == 0 && frame.bottom == 0;
}

// X11 tells of no moment at which the window manager is done placing a new
// window: its frame's report, the map and the moves come in no fixed order.
// A move of one coordinate waits until the mapped window has been quiet for
// a moment (longer while no frame is known: without a window manager none
// ever comes).
void TBrowserForm::WindowPlaced() {
  if (FMoveAwaitsPlacement && gtk_widget_get_mapped(FWindow.get()) != FALSE) {
    FPlacementTimer = AddTimeout(
        Framed() ? PlacementSettleMs : PlacementPatienceMs,
        [](gpointer data) -> gboolean {
          auto *self = static_cast<TBrowserForm *>(data);
          self->StopPlacementTimer(); // ended: the move no longer waits for it
          Guarded([self] { self->ApplyPosition(); });
          return G_SOURCE_REMOVE;
        },
        this);
  }
  if (FSizeAwaitsFrame && Framed()) {
    ApplySize();
  }
}

void TBrowserForm::StopPlacementTimer() noexcept {
  FPlacementTimer.reset();
}

void TBrowserForm::WebBrowserWindowSetResizable(TWebBrowser *, bool Resizable) {
  SetBorderStyle(Resizable ? TFormBorderStyle::bsSizeable : TFormBorderStyle::bsDialog);
}

void TBrowserForm::WebBrowserGetExternal(TWebBrowser *Sender, IExternalDispatch *&ppDispatch) {
  ppDispatch = Sender;
}

void TBrowserForm::WebBrowserGetIDsOfNames(TWebBrowser *, const std::vector<std::string> &Names,
                                           std::vector<std::int32_t> &DispIDs, HRESULT &Rezult) {
  // Once FormClose has released the bridge the page's lookups fail.
  if (!FJavaScript || Names.empty() || DispIDs.empty()) {
    return;
  }
  const std::int32_t id = FJavaScript->FunctionIDByName(Names[0]);
  if (id != -1) {
    Rezult = protocol::S_OK;
    DispIDs[0] = id;
  }
}

void TBrowserForm::WebBrowserInvoke(TWebBrowser *, std::int32_t DispID, std::uint16_t, bridge::TDispParams &Params,
                                    bridge::TVariant *VarResult, HRESULT &Rezult) {
  Rezult = protocol::S_OK;
  if (FJavaScript && WebBrowser) {
    // Only the function's name: its arguments may hold the user's data.
    if (TSysUtils::TraceHook != nullptr) {
      TSysUtils::Trace("call", bridge::TBrowserJs::FunctionNameByID(DispID));
    }
    FJavaScript->ExecuteFunction(*WebBrowser, DispID, Params, VarResult);
  }
}

const std::vector<std::unique_ptr<TBrowserForm>> &TBrowserForm::ApplicationForms() noexcept {
  return Forms();
}

void TBrowserForm::FreeApplicationForms() noexcept {
  // Forms may make forms while they go (a page opening a window from its
  // unload handler): take them out first.
  while (!Forms().empty()) {
    std::vector<std::unique_ptr<TBrowserForm>> forms = std::move(Forms());
    Forms().clear();
    forms.clear();
  }
}

} // namespace velmora::platform
