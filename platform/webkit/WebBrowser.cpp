#include "webkit/WebBrowser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "bridge/BridgeWire.h"
#include "desktop/SysUtils.h"
#include "gtk/CallbackGuard.h"
#include "gtk/GObjectPtr.h"
#include "gtk/ToplevelPtr.h"
#include "gtk/WindowFrame.h"
#include "protocol/AsyncPlugProto.h"
#include "util/ApplicationTerminate.h"
#include "util/MessageBox.h"
#include "webkit/Downloads.h"
#include "webkit/ExternalScript.h"
#include "webkit/FindDialog.h"
#include "webkit/PageCookies.h"

namespace velmora::platform {

namespace {

using bridge::TDispParams;
using bridge::THostRequestKind;
using bridge::TVariant;

// The view's data key under which its control is found.
constexpr const char *BrowserKey = "velmora-web-browser";
// What a page sees when it calls a member the host does not answer.
constexpr const char *MemberNotSupported = "Object doesn't support this property or method";

// Runs work from the main loop later, at priority, unless alive has gone.
void Later(TLifeline::TWatch alive, std::function<void()> work, gint priority = G_PRIORITY_DEFAULT_IDLE) {
  struct TLater {
    TLifeline::TWatch Alive;
    std::function<void()> Work;
  };
  auto later = std::make_unique<TLater>(TLater{std::move(alive), std::move(work)});
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        auto *self = static_cast<TLater *>(data);
        if (self->Alive.Alive()) {
          Guarded(self->Work);
        }
        return G_SOURCE_REMOVE;
      },
      later.release(), [](gpointer data) { std::unique_ptr<TLater>(static_cast<TLater *>(data)); });
}

// The scheme of the package's own pages.
constexpr const char *PackageScheme = "vel";

bool SchemeIs(const char *uri, const char *scheme) {
  const char *found = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
  return found != nullptr && g_ascii_strcasecmp(found, scheme) == 0;
}

// The origin of a URL as a browser names it: scheme://host[:port]; a blob URL
// has the origin of the URL inside it; a URL without a host gives its scheme
// and colon ("data:").
std::string OriginOf(const std::string &uri) {
  const TGUriPtr parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) {
    const char *scheme = g_uri_peek_scheme(uri.c_str());
    return scheme != nullptr ? std::string(scheme) + ":" : uri;
  }
  std::string origin = g_uri_get_scheme(parsed.get());
  const char *host = g_uri_get_host(parsed.get());
  if (origin == "blob") {
    origin = OriginOf(g_uri_get_path(parsed.get()));
  } else if (host != nullptr && *host != '\0') {
    const bool literal6 = std::strchr(host, ':') != nullptr;
    origin += std::string("://") + (literal6 ? "[" : "") + host + (literal6 ? "]" : "");
    if (g_uri_get_port(parsed.get()) != -1) {
      origin += ":" + std::to_string(g_uri_get_port(parsed.get()));
    }
  } else {
    origin += ":";
  }
  return origin;
}

GtkWindow *ToplevelWindowOf(GtkWidget *widget) {
  GtkWidget *toplevel = gtk_widget_get_toplevel(widget);
  return gtk_widget_is_toplevel(toplevel) != FALSE && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

void FinishWithError(WebKitURISchemeRequest *request, GIOErrorEnum code, const std::string &message) noexcept {
  TGError error;
  *error.Out() = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error.Get());
}

void Refuse(WebKitURISchemeRequest *request) {
  FinishWithError(request, G_IO_ERROR_PERMISSION_DENIED,
                  "The host answers only pages of the application's own package");
}

void Answer(WebKitURISchemeRequest *request, const std::string &json) {
  const TGBytesPtr bytes(g_bytes_new(json.data(), json.size()));
  const auto stream = AdoptGObject(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = AdoptGObject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(json.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json; charset=utf-8");
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A host request whose handling fails is still answered (with an error), or
// the page's synchronous request, and with it the page, would wait for good.
void HostSchemeRequest(WebKitURISchemeRequest *request, gpointer) noexcept {
  GuardedAnswer(
      [request] {
        WebKitWebView *view = webkit_uri_scheme_request_get_web_view(request);
        auto *browser =
            view != nullptr ? static_cast<TWebBrowser *>(g_object_get_data(G_OBJECT(view), BrowserKey)) : nullptr;
        if (browser == nullptr) {
          Refuse(request);
          return;
        }
        browser->ServeHostRequest(request);
      },
      [request](const std::string &text) { FinishWithError(request, G_IO_ERROR_FAILED, text); });
}

// WebKit cannot unregister a scheme: the host scheme is registered once per
// web context, for the context's life.
void EnsureHostScheme(WebKitWebContext *context) {
  constexpr const char *key = "velmora-host-scheme";
  if (g_object_get_data(G_OBJECT(context), key) != nullptr) {
    return;
  }
  webkit_web_context_register_uri_scheme(context, HostScheme, &HostSchemeRequest, nullptr, nullptr);
  g_object_set_data(G_OBJECT(context), key, GINT_TO_POINTER(1));
}

WebKitWebContext *ControlsContext = nullptr;

// The keys of session history and reload, watched in every frame from the
// host's script world. A key acts once the page's own handlers have had it
// (after the event's dispatch): a page that prevents it keeps it. Backspace
// edits text in form fields and editable content and navigates nowhere
// there. Only the user's own key presses count, not events a script made.
constexpr const char *NavigationKeyHandlerName = "velmoraNavigationKey";
constexpr const char *NavigationKeyScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.velmoraNavigationKey;
  if (!handler) {
    return;
  }
  var post = handler.postMessage.bind(handler);
  var textless = { button: 1, checkbox: 1, color: 1, file: 1, hidden: 1, image: 1, radio: 1, range: 1, reset: 1,
                   submit: 1 };
  function editable(event) {
    var path = event.composedPath();
    var node = path.length ? path[0] : event.target;
    if (!node || node.nodeType !== 1) {
      return document.designMode === 'on';
    }
    var tag = node.localName;
    if (tag === 'textarea' || node.isContentEditable || document.designMode === 'on') {
      return true;
    }
    return tag === 'input' && !textless[String(node.type).toLowerCase()];
  }
  function command(event) {
    var alt = event.altKey, ctrl = event.ctrlKey, shift = event.shiftKey;
    if (event.metaKey) {
      return null;
    }
    switch (event.key) {
    case 'Backspace':
      return alt || ctrl || editable(event) ? null : (shift ? 'forward' : 'back');
    case 'ArrowLeft':
      return alt && !ctrl && !shift ? 'back' : null;
    case 'ArrowRight':
      return alt && !ctrl && !shift ? 'forward' : null;
    case 'BrowserBack':
      return 'back';
    case 'BrowserForward':
      return 'forward';
    case 'F5':
    case 'BrowserRefresh':
      return alt || shift ? null : (ctrl ? 'reload-all' : 'reload');
    }
    return null;
  }
  window.addEventListener('keydown', function (event) {
    var what = event.isTrusted ? command(event) : null;
    if (what) {
      setTimeout(function () {
        if (!event.defaultPrevented) {
          post(what);
        }
      }, 0);
    }
  }, true);
})();
)JS";

struct TKeyCode {
  guint Keyval;
  std::uint16_t Key;
};

constexpr TKeyCode KeyCodes[] = {
    {GDK_KEY_BackSpace, 8},  {GDK_KEY_Tab, 9},      {GDK_KEY_ISO_Left_Tab, 9}, {GDK_KEY_Return, 13},
    {GDK_KEY_KP_Enter, 13},  {GDK_KEY_Shift_L, 16}, {GDK_KEY_Shift_R, 16},     {GDK_KEY_Control_L, 17},
    {GDK_KEY_Control_R, 17}, {GDK_KEY_Alt_L, 18},   {GDK_KEY_Alt_R, 18},       {GDK_KEY_Pause, 19},
    {GDK_KEY_Caps_Lock, 20}, {GDK_KEY_Escape, 27},  {GDK_KEY_space, 32},       {GDK_KEY_Page_Up, 33},
    {GDK_KEY_Page_Down, 34}, {GDK_KEY_End, 35},     {GDK_KEY_Home, 36},        {GDK_KEY_Left, 37},
    {GDK_KEY_Up, 38},        {GDK_KEY_Right, 39},   {GDK_KEY_Down, 40},        {GDK_KEY_Print, 44},
    {GDK_KEY_Insert, 45},    {GDK_KEY_Delete, 46},  {GDK_KEY_KP_Delete, 46},   {GDK_KEY_Super_L, 91},
    {GDK_KEY_Super_R, 92},   {GDK_KEY_Menu, 93},    {GDK_KEY_Num_Lock, 144},   {GDK_KEY_Scroll_Lock, 145},
    {GDK_KEY_KP_Home, 36},   {GDK_KEY_KP_End, 35},
};

} // namespace

std::uint16_t VirtualKeyFromKeyval(guint keyval) noexcept {
  const guint upper = gdk_keyval_to_upper(keyval);
  if ((upper >= GDK_KEY_A && upper <= GDK_KEY_Z) || (upper >= GDK_KEY_0 && upper <= GDK_KEY_9)) {
    return static_cast<std::uint16_t>(upper); // the same codes as ASCII
  }
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) {
    return static_cast<std::uint16_t>(112 + (keyval - GDK_KEY_F1));
  }
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) {
    return static_cast<std::uint16_t>(96 + (keyval - GDK_KEY_KP_0));
  }
  for (const TKeyCode &code : KeyCodes) {
    if (code.Keyval == keyval) {
      return code.Key;
    }
  }
  return 0;
}

TShiftState ShiftStateFromModifiers(guint state) noexcept {
  TShiftState shift;
  if ((state & GDK_SHIFT_MASK) != 0) {
    shift.Bits |= static_cast<std::uint8_t>(TShiftFlag::ssShift);
  }
  if ((state & GDK_MOD1_MASK) != 0) {
    shift.Bits |= static_cast<std::uint8_t>(TShiftFlag::ssAlt);
  }
  if ((state & GDK_CONTROL_MASK) != 0) {
    shift.Bits |= static_cast<std::uint8_t>(TShiftFlag::ssCtrl);
  }
  return shift;
}

// ---------------------------------------------------------------------------

void TWebBrowser::SetWebContext(WebKitWebContext *context) noexcept {
  ControlsContext = context;
}

WebKitWebContext *TWebBrowser::WebContext() noexcept {
  return ControlsContext != nullptr ? ControlsContext : webkit_web_context_get_default();
}

TWebBrowser::TWebBrowser(WebKitWebView *relatedView) : FOpenedByScript(relatedView != nullptr) {
  if (relatedView != nullptr) {
    FOpener = static_cast<TWebBrowser *>(g_object_get_data(G_OBJECT(relatedView), BrowserKey));
    if (FOpener != nullptr) {
      FOpenerAlive = FOpener->FLifeline.Watch();
    }
  }
  FSettings = AdoptGObject(webkit_settings_new());
  // window.open works without a user gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(FSettings.get(), TRUE);
  FUserContent = AdoptGObject(webkit_user_content_manager_new());
  // Out of the pages' reach: a page could otherwise raise the host's prompt
  // with a text of its choosing.
  webkit_user_content_manager_register_script_message_handler_in_world(FUserContent.get(), ScriptErrorHandlerName,
                                                                       HostScriptWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(FUserContent.get(), NavigationKeyHandlerName,
                                                                       HostScriptWorld);

  // Each view has settings and user content of its own, also one made for a
  // new window: stopping the scripts of one page leaves its opener alone.
  GObject *view = nullptr;
  if (relatedView != nullptr) {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relatedView, "settings", FSettings.get(),
                                 "user-content-manager", FUserContent.get(), nullptr));
  } else {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", WebContext(), "settings", FSettings.get(),
                                 "user-content-manager", FUserContent.get(), nullptr));
  }
  FView = AdoptGObject(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
  EnsureHostScheme(webkit_web_view_get_context(FView.get()));
  g_object_set_data(G_OBJECT(FView.get()), BrowserKey, this);
  gtk_widget_set_hexpand(Widget(), TRUE);
  gtk_widget_set_vexpand(Widget(), TRUE);
  UpdateUserContent();
  WatchDownloads(FView.get()); // before the control's own decide-policy handler
  ConnectSignals();
  if (FOpenedByScript) {
    // WebKit writes the new window's features into its properties right
    // after the create signal returns; geometry noted before the main loop
    // runs again is what the page asked for (anything it left out is 0).
    // The engine's own adjusted frame comes later, before ready-to-show.
    FAwaitingReadyToShow = true;
    FCapturingFeatures = true;
    const auto captured = [this] { FCapturingFeatures = false; };
    Later(FLifeline.Watch(), captured, G_PRIORITY_HIGH);
  }
}

TWebBrowser::~TWebBrowser() {
  FLifeline.End();
  WebKitWebView *view = FView.get();
  g_signal_handlers_disconnect_by_data(view, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_window_properties(view), this);
  g_signal_handlers_disconnect_by_data(FUserContent.get(), this);
  g_object_set_data(G_OBJECT(view), BrowserKey, nullptr);
  FFindDialog.reset();
  if (FDropTargets != nullptr) {
    gtk_target_list_unref(FDropTargets);
  }
  gtk_widget_destroy(Widget());
}

void TWebBrowser::ConnectSignals() {
  WebKitWebView *view = FView.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(&TWebBrowser::DecidePolicyCallback), this);
  g_signal_connect(view, "create", G_CALLBACK(&TWebBrowser::CreateCallback), this);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(&TWebBrowser::ReadyToShowCallback), this);
  g_signal_connect(view, "close", G_CALLBACK(&TWebBrowser::CloseCallback), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&TWebBrowser::LoadChangedCallback), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(&TWebBrowser::ContextMenuCallback), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(&TWebBrowser::ScriptDialogCallback), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(&TWebBrowser::KeyPressCallback), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&TWebBrowser::ButtonPressCallback), this);
  g_signal_connect(webkit_web_view_get_window_properties(view), "notify::geometry",
                   G_CALLBACK(&TWebBrowser::GeometryNotifyCallback), this);
  std::string signal = std::string("script-message-received::") + ScriptErrorHandlerName;
  g_signal_connect(FUserContent.get(), signal.c_str(), G_CALLBACK(&TWebBrowser::ScriptErrorMessageCallback), this);
  signal = std::string("script-message-received::") + NavigationKeyHandlerName;
  g_signal_connect(FUserContent.get(), signal.c_str(), G_CALLBACK(&TWebBrowser::NavigationKeyMessageCallback), this);
}

// ---------------------------------------------------------------------------
// Members

void TWebBrowser::Navigate(const std::string &URL) {
  FHostNavigation = URL;
  webkit_web_view_load_uri(FView.get(), URL.c_str());
}

void TWebBrowser::GoBack() {
  if (webkit_web_view_can_go_back(FView.get()) != FALSE) {
    webkit_web_view_go_back(FView.get());
  }
}

void TWebBrowser::GoForward() {
  if (webkit_web_view_can_go_forward(FView.get()) != FALSE) {
    webkit_web_view_go_forward(FView.get());
  }
}

void TWebBrowser::Refresh(bool bypassCache) {
  if (bypassCache) {
    webkit_web_view_reload_bypass_cache(FView.get());
  } else {
    webkit_web_view_reload(FView.get());
  }
}

void TWebBrowser::ShowFindDialog() {
  if (!FFindDialog) {
    FFindDialog = std::make_unique<TFindDialog>(FView.get());
  }
  FFindDialog->Show(ToplevelWindowOf(Widget()), DialogBoxes.NewCaption.empty() ? "Find" : DialogBoxes.NewCaption);
}

bool TWebBrowser::FindDialogVisible() const noexcept {
  return FFindDialog && FFindDialog->Visible();
}

void TWebBrowser::PrintPreview() {
  const TGObjectPtr<WebKitPrintOperation> operation = AdoptGObject(webkit_print_operation_new(FView.get()));
  webkit_print_operation_run_dialog(operation.get(), ToplevelWindowOf(Widget()));
}

void TWebBrowser::SetTop(int value) {
  gtk_widget_set_margin_top(Widget(), value);
}

void TWebBrowser::SetLeft(int value) {
  gtk_widget_set_margin_start(Widget(), value);
}

// ---------------------------------------------------------------------------
// Settings

void TWebBrowser::SetRegisterAsDropTarget(bool value) {
  FRegisterAsDropTarget = value;
  UpdateDropTarget();
}

void TWebBrowser::SetDropHandlingType(TDropHandlingType value) {
  FDropHandlingType = value;
  UpdateDropTarget();
}

// A view that accepts no drops must not be a drag destination at all: WebKit
// would otherwise navigate to a dropped file or link.
void TWebBrowser::UpdateDropTarget() {
  const bool accept = FRegisterAsDropTarget && FDropHandlingType != TDropHandlingType::ddtNo;
  if (!accept && FDropTargets == nullptr) {
    GtkTargetList *targets = gtk_drag_dest_get_target_list(Widget());
    FDropTargets = targets != nullptr ? gtk_target_list_ref(targets) : gtk_target_list_new(nullptr, 0);
    gtk_drag_dest_unset(Widget());
  } else if (accept && FDropTargets != nullptr) {
    gtk_drag_dest_set(
        Widget(), static_cast<GtkDestDefaults>(0), nullptr, 0,
        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_PRIVATE));
    gtk_drag_dest_set_target_list(Widget(), FDropTargets);
    gtk_target_list_unref(FDropTargets);
    FDropTargets = nullptr;
  }
}

void TWebBrowser::SetSilent(bool value) {
  FSilent = value;
  UpdateUserContent();
}

void TWebBrowser::SetUserInterfaceOptions(TUserInterfaceOptions value) {
  FUserInterfaceOptions = value;
  UpdateUserContent();
}

void TWebBrowser::SetScriptErrorAction(TScriptErrorAction value) {
  FScriptErrorAction = value;
  UpdateUserContent();
}

void TWebBrowser::TDisableErrors::SetScriptErrorsSuppressed(bool value) {
  FSuppressed = value;
  FOwner.UpdateUserContent();
}

// The settings take effect from the next page on.
void TWebBrowser::UpdateUserContent() {
  WebKitUserContentManager *content = FUserContent.get();
  webkit_user_content_manager_remove_all_scripts(content);
  webkit_user_content_manager_remove_all_style_sheets(content);

  WebKitUserScript *external =
      webkit_user_script_new(ExternalScriptSource().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, external);
  webkit_user_script_unref(external);

  if (TPageCookies::Current() != nullptr) {
    WebKitUserScript *cookies =
        webkit_user_script_new(PageCookieScriptSource().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, cookies);
    webkit_user_script_unref(cookies);
  }

  const bool report =
      FScriptErrorAction == TScriptErrorAction::eaCancel ||
      (FScriptErrorAction == TScriptErrorAction::eaAskUser && !DisableErrors.ScriptErrorsSuppressed() && !FSilent);
  WebKitUserScript *keys =
      webkit_user_script_new_for_world(NavigationKeyScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, HostScriptWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, keys);
  webkit_user_script_unref(keys);

  WebKitUserScript *errors =
      webkit_user_script_new_for_world(ScriptErrorScriptSource(report).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, HostScriptWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, errors);
  webkit_user_script_unref(errors);

  if (FUserInterfaceOptions.Contains(TUserInterfaceOption::DisableTextSelect)) {
    WebKitUserStyleSheet *sheet =
        webkit_user_style_sheet_new(NoTextSelectionStyleSheet(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
}

void TWebBrowser::StopScripts() {
  FScriptsStopped = true;
  webkit_settings_set_enable_javascript(FSettings.get(), FALSE);
}

// ---------------------------------------------------------------------------
// The dispatch interface

HRESULT TWebBrowser::GetIDsOfNames(const std::vector<std::string> &names, std::vector<std::int32_t> &dispIDs) {
  dispIDs.assign(names.size(), -1);
  HRESULT rezult = protocol::E_NOTIMPL;
  if (OnGetIDsOfNames) {
    OnGetIDsOfNames(this, names, dispIDs, rezult);
  }
  return rezult;
}

HRESULT TWebBrowser::Invoke(std::int32_t dispID, std::uint16_t flags, TDispParams &params, TVariant *varResult) {
  HRESULT rezult = DISP_E_MEMBERNOTFOUND;
  if (OnInvoke) {
    OnInvoke(this, dispID, flags, params, varResult, rezult);
  }
  return rezult;
}

// A request of the host scheme: the page's window.external at work. Only a
// document of our own package's origin may ask: the view must show one (a
// page of the package, or an about:blank window that such a page opened and
// fills itself, see DocumentOrigin), and the request must come from a
// document of that origin, as its Origin header says (a frame from elsewhere
// inside such a page, or an image or link pointing at the host scheme, is
// refused).
void TWebBrowser::ServeHostRequest(WebKitURISchemeRequest *request) {
  SoupMessageHeaders *headers = webkit_uri_scheme_request_get_http_headers(request);
  const char *origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!ShowsPackage() || !SchemeIs(origin, PackageScheme) ||
      uri.compare(0, std::char_traits<char>::length(HostBridgeUrl), HostBridgeUrl) != 0) {
    Refuse(request);
    return;
  }
  const std::string wire = uri.substr(std::char_traits<char>::length(HostBridgeUrl));
  if (IsPageCookieRequest(wire)) {
    // document.cookie of the page (see PageCookies.h).
    TPageCookies *cookies = TPageCookies::Current();
    const std::optional<std::string> answer = cookies != nullptr ? cookies->Answer(origin, wire) : std::nullopt;
    if (answer) {
      Answer(request, *answer);
    } else {
      Refuse(request);
    }
    return;
  }
  const bridge::THostRequest parsed = bridge::ParseHostRequest(wire);
  if (parsed.Kind == THostRequestKind::Invalid) {
    Refuse(request);
    return;
  }
  if (parsed.Kind == THostRequestKind::Close) {
    if (FOpenedByScript) {
      // WebKit closes it (the close signal follows) and knows it closed.
      Answer(request, R"({"native":true})");
      return;
    }
    // The page's script goes on once it has its answer; the window closes
    // after that, outside the request.
    Answer(request, "{}");
    Later(FLifeline.Watch(), [this] { RaiseWindowClosing(); });
    return;
  }
  IExternalDispatch *external = nullptr;
  if (OnGetExternal) {
    OnGetExternal(this, external);
  }
  if (parsed.Kind == THostRequestKind::Name) {
    std::int32_t id = -1;
    if (external != nullptr) {
      std::vector<std::int32_t> ids;
      if (protocol::Succeeded(external->GetIDsOfNames({parsed.Name}, ids)) && !ids.empty()) {
        id = ids[0];
      }
    }
    Answer(request, bridge::EncodeNameAnswer(id, id != -1 && bridge::TBrowserJs::FunctionReadsArguments(id)));
    return;
  }
  if (external == nullptr) {
    Answer(request, bridge::EncodeErrorAnswer(MemberNotSupported));
    return;
  }
  // The call may run a modal dialog and whatever the user does meanwhile;
  // nothing of this control is touched after it.
  TDispParams params = TDispParams::FromScriptOrder(parsed.Arguments);
  TVariant result;
  std::string answer;
  // A failing host function is a script error of the page's call.
  FailureAsAnswer(
      [&] {
        const HRESULT rezult = external->Invoke(parsed.FuncID, DISPATCH_METHOD, params, &result);
        answer = protocol::Succeeded(rezult) ? bridge::EncodeCallAnswer(result)
                                             : bridge::EncodeErrorAnswer(MemberNotSupported);
      },
      [&](const std::string &text) { answer = bridge::EncodeErrorAnswer(text); });
  Answer(request, answer);
}

// ---------------------------------------------------------------------------
// Events

void TWebBrowser::RaiseWindowClosing() {
  bool cancel = false;
  if (OnWindowClosing) {
    OnWindowClosing(this, FOpenedByScript, cancel);
  }
}

gboolean TWebBrowser::DecidePolicyCallback(WebKitWebView *, WebKitPolicyDecision *decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE; // responses: WebKit's own judgement
  }
  auto *self = static_cast<TWebBrowser *>(data);
  // A failure drops the navigation: it may have been one the boundary refuses.
  bool cancel = true;
  Guarded([&] {
    WebKitNavigationAction *action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const TNavigationVerdict verdict = self->Screen(type, action);
    cancel = verdict == TNavigationVerdict::Refuse;
    if (verdict != TNavigationVerdict::Offer) {
      return;
    }
    const char *url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char *frame = webkit_navigation_action_get_frame_name(action);
    if (self->OnBeforeNavigate2) {
      self->OnBeforeNavigate2(self, url != nullptr ? url : "", frame != nullptr ? frame : "", cancel);
    }
  });
  if (cancel) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

std::string TWebBrowser::DocumentOrigin() const {
  if (!FCommittedUri.empty() && !SchemeIs(FCommittedUri.c_str(), "about")) {
    return OriginOf(FCommittedUri);
  }
  if (FOpener != nullptr && FOpenerAlive.Alive()) {
    return FOpener->DocumentOrigin();
  }
  return {};
}

bool TWebBrowser::ShowsPackage() const {
  return SchemeIs(DocumentOrigin().c_str(), PackageScheme);
}

// WebKit does not say which document asked for a navigation. It shows the
// package only to the package's own documents (SchemeAdapter.cpp), so a
// navigation into the package comes from one of them, from the host, or from
// history; what the view shows and the request's referrer are checked here
// as well, and redirects into the package are never followed (the package
// itself never redirects).
TWebBrowser::TNavigationVerdict TWebBrowser::Screen(WebKitPolicyDecisionType type, WebKitNavigationAction *action) {
  WebKitURIRequest *request = webkit_navigation_action_get_request(action);
  const char *uri = webkit_uri_request_get_uri(request);
  const std::string url = uri != nullptr ? uri : "";
  // The host's own load: its URL as WebKit spells it, or whatever the first
  // load of a view that has shown nothing yet became (WebKit may have
  // escaped or otherwise rewritten the URL given).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !FHostNavigation.empty() &&
      (url == FHostNavigation || FCommittedUri.empty())) {
    FHostNavigation.clear();
    return TNavigationVerdict::Offer;
  }
  if (SchemeIs(uri, HostScheme)) {
    return TNavigationVerdict::Refuse; // only window.external's own requests go there
  }
  if (!SchemeIs(uri, PackageScheme)) {
    // Possibly a frame of the package's page going to the web: its dialogs
    // are not the app's from now on (see DialogCaption).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !SchemeIs(uri, "about") && ShowsPackage()) {
      FWebFrameOrigin = OriginOf(url);
    }
    return TNavigationVerdict::Offer;
  }
  if (webkit_navigation_action_is_redirect(action) != FALSE) {
    return TNavigationVerdict::Refuse;
  }
  SoupMessageHeaders *headers = webkit_uri_request_get_http_headers(request);
  const char *referrer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (referrer != nullptr && *referrer != '\0' && !SchemeIs(referrer, PackageScheme)) {
    return TNavigationVerdict::Refuse;
  }
  if (ShowsPackage()) {
    // A frame of this page went to the web, and WebKit does not say which
    // frame asks: a navigation that no user started may be the web frame's
    // (a download it started and that was refused can come back as one). It
    // loads as a page, without the file actions that the package page's own
    // navigations get; what it fetches is vetted as any download is.
    if (!FWebFrameOrigin.empty() && webkit_navigation_action_is_user_gesture(action) == FALSE) {
      return TNavigationVerdict::Pass;
    }
    return TNavigationVerdict::Offer;
  }
  // Back to a page the app showed before: no file action, since a listed
  // file never became a page.
  const bool history = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                       webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
  return history ? TNavigationVerdict::Pass : TNavigationVerdict::Refuse;
}

GtkWidget *TWebBrowser::CreateCallback(WebKitWebView *view, WebKitNavigationAction *action, gpointer data) {
  auto *self = static_cast<TWebBrowser *>(data);
  TWebBrowser *ppDisp = nullptr;
  Guarded([&] {
    bool cancel = false;
    if (self->OnNewWindow2) {
      self->OnNewWindow2(self, ppDisp, cancel);
    }
    // One request makes one window: the newer event is raised only when the
    // older one left the request open.
    if (ppDisp == nullptr && !cancel && self->OnNewWindow3) {
      const char *context = webkit_web_view_get_uri(view);
      const char *url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      self->OnNewWindow3(self, ppDisp, cancel, 0, context != nullptr ? context : "", url != nullptr ? url : "");
    }
    if (cancel) {
      ppDisp = nullptr;
    }
  });
  return ppDisp != nullptr ? ppDisp->Widget() : nullptr;
}

void TWebBrowser::ReadyToShowCallback(WebKitWebView *, gpointer data) {
  auto *self = static_cast<TWebBrowser *>(data);
  Guarded([self] {
    self->FAwaitingReadyToShow = false;
    self->FCapturingFeatures = false;
    if (self->ApplyWindowFeatures()) {
      static_cast<void>(RaiseEvent(self->FLifeline, self->OnReadyToShow, self));
    }
  });
}

// Raises the window features the page gave: each coordinate and each
// dimension that it gave (WebKit gives 0 for one left out, so left=0 and
// top=0 cannot be told from none). What the page left out is the window's
// to keep: where the window manager places it, the designed size.
bool TWebBrowser::ApplyWindowFeatures() {
  const GdkRectangle requested = FRequestedGeometry;
  const bool resizable = webkit_window_properties_get_resizable(webkit_web_view_get_window_properties(View())) != FALSE;
  if (requested.x != 0 && !RaiseEvent(FLifeline, OnWindowSetLeft, this, requested.x)) {
    return false;
  }
  if (requested.y != 0 && !RaiseEvent(FLifeline, OnWindowSetTop, this, requested.y)) {
    return false;
  }
  if (requested.width > 0 && !RaiseEvent(FLifeline, OnWindowSetWidth, this, requested.width)) {
    return false;
  }
  if (requested.height > 0 && !RaiseEvent(FLifeline, OnWindowSetHeight, this, requested.height)) {
    return false;
  }
  return RaiseEvent(FLifeline, OnWindowSetResizable, this, resizable);
}

void TWebBrowser::GeometryNotifyCallback(GObject *properties, GParamSpec *, gpointer data) {
  auto *self = static_cast<TWebBrowser *>(data);
  Guarded([self, properties] {
    if (self->FCapturingFeatures) {
      webkit_window_properties_get_geometry(WEBKIT_WINDOW_PROPERTIES(properties), &self->FRequestedGeometry);
    } else if (!self->FAwaitingReadyToShow) {
      self->GeometryChanged();
    }
  });
}

// A page asks to move or size its shown window (moveTo, resizeBy...).
// WebKit builds the request from the window's frame as it reads it: the
// position of the outer edge and the size of the client area (what the page
// sees as screenX and outerWidth). A part that equals the window's own is
// none the page changed. The position and the size each go out as a pair, so
// that neither half is filled in from a window that has not moved yet; the
// size becomes an outer one by the frame around the client area, so that
// resizeBy(dx, dy) changes the window by exactly dx, dy and the page reads
// back the outerWidth and outerHeight it asked for.
void TWebBrowser::GeometryChanged() {
  GtkWindow *window = ToplevelWindowOf(Widget());
  if (window == nullptr) {
    return;
  }
  GdkRectangle geometry;
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(View()), &geometry);
  int x = 0, y = 0, width = 0, height = 0, outerWidth = 0, outerHeight = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  GetOuterSize(window, outerWidth, outerHeight);
  if ((geometry.x != x || geometry.y != y) && (!RaiseEvent(FLifeline, OnWindowSetLeft, this, geometry.x) ||
                                               !RaiseEvent(FLifeline, OnWindowSetTop, this, geometry.y))) {
    return;
  }
  if (geometry.width <= 0 || geometry.height <= 0 || (geometry.width == width && geometry.height == height)) {
    return;
  }
  if (RaiseEvent(FLifeline, OnWindowSetWidth, this, geometry.width + (outerWidth - width))) {
    static_cast<void>(RaiseEvent(FLifeline, OnWindowSetHeight, this, geometry.height + (outerHeight - height)));
  }
}

void TWebBrowser::CloseCallback(WebKitWebView *, gpointer data) {
  Guarded([data] { static_cast<TWebBrowser *>(data)->RaiseWindowClosing(); });
}

void TWebBrowser::LoadChangedCallback(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  auto *self = static_cast<TWebBrowser *>(data);
  Guarded([self, view, event] {
    if (event == WEBKIT_LOAD_STARTED && self->FScriptsStopped) {
      // Scripts were stopped on the page being left; the next one runs them.
      self->FScriptsStopped = false;
      webkit_settings_set_enable_javascript(self->FSettings.get(), TRUE);
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char *uri = webkit_web_view_get_uri(view);
      self->FCommittedUri = uri != nullptr ? uri : "";
      self->FWebFrameOrigin.clear(); // the frames of the page left are gone
      if (self->OnNavigateComplete2) {
        self->OnNavigateComplete2(self, self->FCommittedUri);
      }
    }
  });
}

gboolean TWebBrowser::ContextMenuCallback(WebKitWebView *, WebKitContextMenu *, GdkEvent *, WebKitHitTestResult *hit,
                                          gpointer data) {
  const TPopupMenus disabled = static_cast<TWebBrowser *>(data)->FDisabledPopupMenus;
  if (disabled.Contains(TPopupMenu::rcmAll)) {
    return TRUE;
  }
  TPopupMenu kind = TPopupMenu::rcmDefault;
  if (webkit_hit_test_result_context_is_editable(hit) != FALSE) {
    kind = TPopupMenu::rcmControl;
  } else if (webkit_hit_test_result_context_is_selection(hit) != FALSE) {
    kind = TPopupMenu::rcmSelText;
  } else if (webkit_hit_test_result_context_is_link(hit) != FALSE) {
    kind = TPopupMenu::rcmAnchor;
  } else if (webkit_hit_test_result_context_is_image(hit) != FALSE) {
    kind = TPopupMenu::rcmImage;
  }
  return disabled.Contains(kind) ? TRUE : FALSE;
}

gboolean TWebBrowser::KeyPressCallback(GtkWidget *, GdkEventKey *event, gpointer data) {
  auto *self = static_cast<TWebBrowser *>(data);
  gboolean swallow = FALSE;
  Guarded([&] {
    const std::uint16_t original = VirtualKeyFromKeyval(event->keyval);
    std::uint16_t key = original;
    const TShiftState shift = ShiftStateFromModifiers(event->state);
    if (!RaiseEvent(self->FLifeline, self->OnKeyDown, self, key, event->hardware_keycode, shift)) {
      swallow = TRUE; // the handler closed the window: the view is gone
      return;
    }
    if (original != 0 && key == 0) {
      swallow = TRUE;
      return;
    }
    const guint modifiers = event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK |
                                            GDK_HYPER_MASK | GDK_META_MASK);
    if (modifiers == GDK_CONTROL_MASK && original >= 'A' && original <= 'Z') {
      for (const char letter : self->FDisableCtrlShortcuts) {
        if (std::toupper(static_cast<unsigned char>(letter)) == original) {
          swallow = TRUE;
        }
      }
    }
  });
  return swallow;
}

// A history or reload key that the page left alone (NavigationKeyScript).
void TWebBrowser::NavigationKeyMessageCallback(WebKitUserContentManager *, WebKitJavascriptResult *result,
                                               gpointer data) {
  auto *self = static_cast<TWebBrowser *>(data);
  Guarded([self, result] {
    const TGCharPtr chars(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    const std::string what = chars ? chars.get() : "";
    if (what == "back") {
      self->GoBack();
    } else if (what == "forward") {
      self->GoForward();
    } else if (what == "reload" || what == "reload-all") {
      self->Refresh(what == "reload-all");
    }
  });
}

// The mouse's back and forward buttons (8 and 9 under X11) go through
// history; the page does not see them.
gboolean TWebBrowser::ButtonPressCallback(GtkWidget *, GdkEventButton *event, gpointer data) {
  auto *self = static_cast<TWebBrowser *>(data);
  constexpr guint BackButton = 8;
  constexpr guint ForwardButton = 9;
  if (event->button != BackButton && event->button != ForwardButton) {
    return FALSE;
  }
  if (event->type != GDK_BUTTON_PRESS) {
    return TRUE; // the second and third press of a quick series
  }
  Guarded([self, event] {
    if (event->button == BackButton) {
      self->GoBack();
    } else {
      self->GoForward();
    }
  });
  return TRUE;
}

// Script errors reported by the page's error watcher (see ExternalScript.h).
void TWebBrowser::ScriptErrorMessageCallback(WebKitUserContentManager *, WebKitJavascriptResult *result,
                                             gpointer data) {
  auto *self = static_cast<TWebBrowser *>(data);
  Guarded([self, result] {
    JSCValue *value = webkit_javascript_result_get_js_value(result);
    auto text = [value](const char *name) {
      const auto property = AdoptGObject(jsc_value_object_get_property(value, name));
      const TGCharPtr chars(jsc_value_to_string(property.get()));
      return std::string(chars ? chars.get() : "");
    };
    auto number = [value](const char *name) {
      const auto property = AdoptGObject(jsc_value_object_get_property(value, name));
      return static_cast<std::int64_t>(jsc_value_to_int32(property.get()));
    };
    if (jsc_value_is_object(value) != FALSE) {
      self->ScriptErrorReported(text("message"), text("url"), number("line"), number("column"), text("origin"));
    }
  });
}

void TWebBrowser::ScriptErrorReported(const std::string &message, const std::string &url, std::int64_t line,
                                      std::int64_t column, const std::string &origin) {
  if (FScriptsStopped || FErrorPromptOpen) {
    return;
  }
  switch (FScriptErrorAction) {
  case TScriptErrorAction::eaContinue:
    return;
  case TScriptErrorAction::eaCancel:
    StopScripts();
    return;
  case TScriptErrorAction::eaAskUser:
    break;
  }
  if (DisableErrors.ScriptErrorsSuppressed() || FSilent) {
    return;
  }
  const std::string text = "An error has occurred in the script on this page.\n\nLine: " + std::to_string(line) +
                           "\nChar: " + std::to_string(column) + "\nError: " + message + "\nURL: " + url +
                           "\n\nDo you want to continue running scripts on this page?";
  FErrorPromptOpen = true;
  // Cleared on every way out, a box that failed too, unless the control went
  // while the box was open.
  struct TPromptEnd {
    TWebBrowser *Browser;
    TLifeline::TWatch Watch;
    ~TPromptEnd() {
      if (Watch.Alive()) {
        Browser->FErrorPromptOpen = false;
      }
    }
  } const promptEnd{this, FLifeline.Watch()};
  // The report comes from the host's own script world, so its origin is the
  // erring document's own: only the package's documents speak as the app.
  const std::string caption = SchemeIs(origin.c_str(), PackageScheme) ? DialogBoxes.NewCaption
                              : origin.empty()                        ? std::string("null")
                                                                      : origin;
  const TModalResult answer =
      ShowMessageBox(text, caption, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo});
  if (!promptEnd.Watch.Alive()) {
    return;
  }
  if (answer == TModalResult::mrNo) {
    StopScripts();
  }
}

// ---------------------------------------------------------------------------
// Script dialogs: our own message dialogs, titled with DialogBoxes.NewCaption,
// answered asynchronously (the page waits, the program's loop runs on).

namespace {

struct TPendingScriptDialog {
  WebKitScriptDialog *Dialog;
  GtkWidget *Entry;

  TPendingScriptDialog(WebKitScriptDialog *dialog, GtkWidget *entry)
      : Dialog(webkit_script_dialog_ref(dialog)), Entry(entry) {}
  TPendingScriptDialog(const TPendingScriptDialog &) = delete;
  TPendingScriptDialog &operator=(const TPendingScriptDialog &) = delete;
  // A dialog destroyed without an answer (its window went away) answers as
  // dismissed.
  ~TPendingScriptDialog() {
    webkit_script_dialog_close(Dialog);
    webkit_script_dialog_unref(Dialog);
  }
};

void AnswerScriptDialog(GtkDialog *widget, gint response, TPendingScriptDialog &answered) {
  TPendingScriptDialog *pending = &answered;
  const bool accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  switch (webkit_script_dialog_get_dialog_type(pending->Dialog)) {
  case WEBKIT_SCRIPT_DIALOG_CONFIRM:
  case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
    webkit_script_dialog_confirm_set_confirmed(pending->Dialog, accepted ? TRUE : FALSE);
    break;
  case WEBKIT_SCRIPT_DIALOG_PROMPT:
    if (accepted) {
      webkit_script_dialog_prompt_set_text(pending->Dialog, gtk_entry_get_text(GTK_ENTRY(pending->Entry)));
    }
    break;
  case WEBKIT_SCRIPT_DIALOG_ALERT:
    break;
  }
  gtk_widget_destroy(GTK_WIDGET(widget)); // frees pending, which closes the script dialog
}

void ScriptDialogResponse(GtkDialog *widget, gint response, gpointer data) noexcept {
  Guarded([&] { AnswerScriptDialog(widget, response, *static_cast<TPendingScriptDialog *>(data)); });
}

} // namespace

// WebKit does not say which frame raised a dialog, so the app's caption is
// given only where no web document can have raised it: the view shows a page
// of the package and none of its frames went to the web since that page came.
// Otherwise the dialog names the web origin: the shown document's, or that of
// the last web page a frame went to.
std::string TWebBrowser::DialogCaption() const {
  std::string origin = DocumentOrigin();
  if (!SchemeIs(origin.c_str(), PackageScheme)) {
    if (!origin.empty()) {
      return origin;
    }
    return FCommittedUri.empty() ? std::string("about:blank") : FCommittedUri;
  }
  return FWebFrameOrigin.empty() ? DialogBoxes.NewCaption : FWebFrameOrigin;
}

gboolean TWebBrowser::ScriptDialogCallback(WebKitWebView *, WebKitScriptDialog *dialog, gpointer data) {
  auto *self = static_cast<TWebBrowser *>(data);
  Guarded([self, dialog] { self->ShowScriptDialog(dialog); });
  return TRUE;
}

void TWebBrowser::ShowScriptDialog(WebKitScriptDialog *dialog) {
  if (FSilent) {
    return; // answered as dismissed
  }
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const char *message = webkit_script_dialog_get_message(dialog);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  TSysUtils::Trace("dialog", DialogCaption() + "|" + (message != nullptr ? message : ""));
  // Ours until it is shown; then it lives until its answer (or its parent)
  // destroys it.
  TToplevelPtr owned = HoldToplevel(gtk_message_dialog_new(
      ToplevelWindowOf(Widget()), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_WARNING : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message != nullptr ? message : ""));
  GtkWidget *widget = owned.get();
  gtk_window_set_title(GTK_WINDOW(widget), DialogCaption().c_str());
  GtkWidget *entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_dialog_add_buttons(GTK_DIALOG(widget), "_Stay on This Page", GTK_RESPONSE_CANCEL, "_Leave This Page",
                           GTK_RESPONSE_OK, nullptr);
  } else if (alert) {
    gtk_dialog_add_button(GTK_DIALOG(widget), "_OK", GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_buttons(GTK_DIALOG(widget), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  }
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const char *initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), initial != nullptr ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(widget))), entry, FALSE, FALSE, 0);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  auto pending = std::make_unique<TPendingScriptDialog>(dialog, entry);
  g_signal_connect_data(
      widget, "response", G_CALLBACK(&ScriptDialogResponse), pending.release(),
      [](gpointer data, GClosure *) {
        std::unique_ptr<TPendingScriptDialog>(static_cast<TPendingScriptDialog *>(data));
      },
      static_cast<GConnectFlags>(0));
  gtk_widget_show_all(widget);
  g_object_unref(owned.release()); // shown: only our reference goes
}

} // namespace velmora::platform
