#pragma once

// The browser control: one WebKitWebView with the members, settings and events
// that the browser window and the main window use, named as the windows'
// code names them. Every WebKit signal the control answers is turned into one
// of the events below or handled by a setting; the windows never see WebKit.
//
// How each member is rendered:
//   Navigate               webkit_web_view_load_uri
//   ShowFindDialog         a small find dialog of ours over WebKitFindController
//   PrintPreview           webkit_print_operation_run_dialog (GTK's print dialog
//                          with its preview)
//   Application            the control itself: what a new-window event hands
//                          back so that the page opens in it
//   RegisterAsBrowser      kept; WebKit finds named windows among related views
//   RegisterAsDropTarget,  a view that accepts no drops is no drag destination
//   DropHandlingType       (gtk_drag_dest_unset); a dropped file never navigates
//   DisabledPopupMenus     the context-menu signal is answered without a menu
//   UserInterfaceOptions   DisableTextSelect: a user style sheet makes text
//                          unselectable outside form fields and editable content;
//                          the other flags have no counterpart here
//   DialogBoxes.NewCaption the title of our own dialogs for alert, confirm,
//                          prompt and leave-page questions
//   ScriptErrorAction,     a document-start script reports each uncaught error
//   DisableErrors          and unhandled rejection; see the settings below
//   DisableCtrlShortcuts   Ctrl plus a listed letter is swallowed on key press
//   Silent                 script dialogs and error prompts are answered
//                          without being shown
//   GoBack, GoForward,     the view's session history and reload. The user
//   Refresh                reaches them as in the platform's browser control:
//                          Alt+Left and Backspace go back, Alt+Right and
//                          Shift+Backspace forward, F5 reloads (Ctrl+F5
//                          without the cache), also the keyboard's own
//                          browser keys, and mouse buttons 8 and 9. Keys go
//                          to the page first: one it prevents, and Backspace
//                          in a form field or editable content, does nothing
//                          more. History still passes the trust boundary.
//
// Events:
//   OnBeforeNavigate2      decide-policy for navigations (every frame) and
//                          new-window actions; Cancel ignores the request.
//                          Raised for a navigation into the package only when
//                          the package's own pages or the host asked for it
//                          (see "The package and the web" below)
//   OnNewWindow2, 3        the create signal; the event's ppDisp is the control
//                          that takes the page (made related to this one)
//   OnNavigateComplete2    load-changed COMMITTED of the main frame
//   OnWindowClosing        the close signal (WebKit lets only script-opened
//                          windows close), and window.close() of a top-level
//                          page from our own package, routed through the host
//                          scheme because WebKit refuses it after a navigation
//   OnWindowSet...         the window features of a new window at ready-to-show
//                          (each one the page gave) and later geometry
//                          requests (moveTo, resizeBy...; position and size
//                          each as a pair, sizes as outer ones)
//   OnGetExternal,         window.external of documents of our own package's
//   OnGetIDsOfNames,       origin, also the about:blank windows and frames
//   OnInvoke               that its pages fill themselves (see
//                          ExternalScript.h): name lookups and calls arrive as
//                          requests of the host scheme
//   OnKeyDown              key-press-event on the view, with the key as a
//                          virtual-key code; setting Key to 0 swallows it
//
// The package and the web. Documents of the "vel" scheme are the app; every
// other document is the web and has no more power than in a browser:
//   - the web context shows the package scheme only to documents of its own
//     scheme (see SchemeAdapter.cpp), so a web page cannot frame, navigate to,
//     run, style with, show, fetch or read anything of the package;
//   - a navigation into the package is refused outright when it is a
//     redirect, when the view shows a web document (history excepted, which
//     only goes back to pages the app showed), or when its request names a
//     web referrer; only the rest reach OnBeforeNavigate2 and its file
//     actions. Navigations to the host scheme are always refused;
//   - the host's own scripts and message handlers live in a script world of
//     their own (HostScriptWorld);
//   - dialogs of a web document are titled with its origin, never with
//     DialogBoxes.NewCaption (see DialogCaption).
//
// Everything runs on the user-interface thread. An event handler may destroy
// the control; the control touches nothing of itself afterwards.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/BrowserJs.h"
#include "bridge/Variant.h"
#include "gtk/GObjectPtr.h"
#include "protocol/UrlMon.h"
#include "util/Lifeline.h"

namespace velmora::platform {

using protocol::HRESULT;
// The member named in a call does not exist.
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = protocol::MakeHResult(0x80020003);
// Kinds of a call (Invoke's Flags).
inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

// The object a page reaches as window.external: names are looked up, then
// called by their IDs.
class IExternalDispatch {
public:
  IExternalDispatch() = default;
  IExternalDispatch(const IExternalDispatch &) = delete;
  IExternalDispatch &operator=(const IExternalDispatch &) = delete;
  virtual ~IExternalDispatch() = default;

  // One ID per name in dispIDs; S_OK when every name is known.
  virtual HRESULT GetIDsOfNames(const std::vector<std::string> &names, std::vector<std::int32_t> &dispIDs) = 0;
  // Runs dispID with params (last argument first); the result, if any, goes
  // to *varResult. May raise an exception, which the page sees as a script
  // error with its message.
  virtual HRESULT Invoke(std::int32_t dispID, std::uint16_t flags, bridge::TDispParams &params,
                         bridge::TVariant *varResult) = 0;
};

enum class TDropHandlingType { ddtMS, ddtMy, ddtCustom, ddtNo };

// The kinds of context menu that can be switched off; rcmAll stands for all.
enum class TPopupMenu : std::uint32_t {
  rcmDefault = 1U << 0, // the page itself
  rcmImage = 1U << 1,
  rcmControl = 1U << 2, // form fields and editable content
  rcmSelText = 1U << 3,
  rcmAnchor = 1U << 4,
  rcmAll = 1U << 31,
};
class TPopupMenus {
public:
  TPopupMenus() = default;
  TPopupMenus(std::initializer_list<TPopupMenu> menus) {
    for (const TPopupMenu m : menus) {
      FBits |= static_cast<std::uint32_t>(m);
    }
  }
  [[nodiscard]] bool Contains(TPopupMenu m) const noexcept { return (FBits & static_cast<std::uint32_t>(m)) != 0; }

private:
  std::uint32_t FBits = 0;
};

// The engine's host user-interface flags that the windows set.
enum class TUserInterfaceOption : std::uint32_t {
  DisableTextSelect = 1U << 0,
  DisableHelpMenu = 1U << 1,
  DontUse3DBorders = 1U << 2,
  DisablePicsRatings = 1U << 3,
  EnableFormsAutoComplete = 1U << 4,
  EnablesFormsAutoComplete = EnableFormsAutoComplete,
  EnableThemes = 1U << 5,
};
class TUserInterfaceOptions {
public:
  TUserInterfaceOptions() = default;
  TUserInterfaceOptions(std::initializer_list<TUserInterfaceOption> options) {
    for (const TUserInterfaceOption o : options) {
      FBits |= static_cast<std::uint32_t>(o);
    }
  }
  [[nodiscard]] bool Contains(TUserInterfaceOption o) const noexcept {
    return (FBits & static_cast<std::uint32_t>(o)) != 0;
  }
  friend bool operator==(TUserInterfaceOptions, TUserInterfaceOptions) = default;

private:
  std::uint32_t FBits = 0;
};

// What happens on a script error that nothing in the page caught:
//   eaContinue  the scripts run on and nothing is shown;
//   eaCancel    scripts stop on that page (see StopScripts);
//   eaAskUser   our prompt asks whether scripts should run on; "No" stops
//               them like eaCancel. With ScriptErrorsSuppressed the prompt is
//               not shown and the scripts run on.
enum class TScriptErrorAction { eaContinue, eaCancel, eaAskUser };

// Modifier keys held with a key (the bits of a shift state).
enum class TShiftFlag : std::uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
struct TShiftState {
  std::uint8_t Bits = 0;
  [[nodiscard]] bool Contains(TShiftFlag f) const noexcept { return (Bits & static_cast<std::uint8_t>(f)) != 0; }
};

// The virtual-key code of a GDK key value: letters as their capitals, digits,
// and the common control and function keys (VK_ESCAPE is 27); 0 for a key
// without one.
[[nodiscard]] std::uint16_t VirtualKeyFromKeyval(guint keyval) noexcept;
// The shift state of a GDK modifier mask: Shift, Alt (Mod1) and Control.
[[nodiscard]] TShiftState ShiftStateFromModifiers(guint state) noexcept;

class TFindDialog;

class TWebBrowser final : public bridge::IWebBrowserCommands, public IExternalDispatch {
public:
  // A control with a new view. relatedView: the view whose page opened a new
  // window; the new view then shares its web process, as WebKit requires of
  // the view a create signal answers with, and counts as opened by a script.
  explicit TWebBrowser(WebKitWebView *relatedView = nullptr);
  ~TWebBrowser() override;
  TWebBrowser(const TWebBrowser &) = delete;
  TWebBrowser &operator=(const TWebBrowser &) = delete;

  // The web context of the views made from now on (not owned; it must
  // outlive them); nullptr stands for WebKit's default context. Views made
  // for new windows share their opener's.
  static void SetWebContext(WebKitWebContext *context) noexcept;
  [[nodiscard]] static WebKitWebContext *WebContext() noexcept;

  // The view (a GtkWidget that the window places) and its WebKit object.
  [[nodiscard]] GtkWidget *Widget() const noexcept { return GTK_WIDGET(FView.get()); }
  [[nodiscard]] WebKitWebView *View() const noexcept { return FView.get(); }
  // Whether a page's script opened this control's window.
  [[nodiscard]] bool OpenedByScript() const noexcept { return FOpenedByScript; }

  // Members.
  void Navigate(const std::string &URL);
  // Session history; each does nothing when there is nowhere to go.
  void GoBack();
  void GoForward();
  // Loads the page again; bypassCache: revalidates every resource.
  void Refresh(bool bypassCache = false);
  void ShowFindDialog() override;
  void PrintPreview() override;
  [[nodiscard]] TWebBrowser *Application() noexcept { return this; }
  // The control's position inside its window.
  void SetTop(int value);
  void SetLeft(int value);
  // Whether the find dialog is on screen, and the dialog once it was shown.
  [[nodiscard]] bool FindDialogVisible() const noexcept;
  [[nodiscard]] TFindDialog *FindDialog() const noexcept { return FFindDialog.get(); }

  // Settings.
  [[nodiscard]] bool RegisterAsBrowser() const noexcept { return FRegisterAsBrowser; }
  void SetRegisterAsBrowser(bool value) noexcept { FRegisterAsBrowser = value; }
  [[nodiscard]] bool RegisterAsDropTarget() const noexcept { return FRegisterAsDropTarget; }
  void SetRegisterAsDropTarget(bool value);
  [[nodiscard]] TDropHandlingType DropHandlingType() const noexcept { return FDropHandlingType; }
  void SetDropHandlingType(TDropHandlingType value);
  [[nodiscard]] bool Silent() const noexcept { return FSilent; }
  void SetSilent(bool value);
  [[nodiscard]] TPopupMenus DisabledPopupMenus() const noexcept { return FDisabledPopupMenus; }
  void SetDisabledPopupMenus(TPopupMenus value) noexcept { FDisabledPopupMenus = value; }
  [[nodiscard]] TUserInterfaceOptions UserInterfaceOptions() const noexcept { return FUserInterfaceOptions; }
  void SetUserInterfaceOptions(TUserInterfaceOptions value);
  [[nodiscard]] TScriptErrorAction ScriptErrorAction() const noexcept { return FScriptErrorAction; }
  void SetScriptErrorAction(TScriptErrorAction value);
  [[nodiscard]] const std::string &DisableCtrlShortcuts() const noexcept { return FDisableCtrlShortcuts; }
  void SetDisableCtrlShortcuts(std::string letters) { FDisableCtrlShortcuts = std::move(letters); }

  struct TDialogBoxes {
    // The title of the dialogs raised for page scripts.
    std::string NewCaption;
  } DialogBoxes;
  class TDisableErrors {
  public:
    explicit TDisableErrors(TWebBrowser &owner) : FOwner(owner) {}
    [[nodiscard]] bool ScriptErrorsSuppressed() const noexcept { return FSuppressed; }
    void SetScriptErrorsSuppressed(bool value);

  private:
    TWebBrowser &FOwner;
    bool FSuppressed = false;
  } DisableErrors{*this};

  // Stops every script of the page now shown (the view runs no script until
  // its next navigation starts).
  void StopScripts();

  // Events.
  std::function<void(TWebBrowser *ASender, const std::string &URL, const std::string &TargetFrameName, bool &Cancel)>
      OnBeforeNavigate2;
  std::function<void(TWebBrowser *ASender, TWebBrowser *&ppDisp, bool &Cancel)> OnNewWindow2;
  std::function<void(TWebBrowser *ASender, TWebBrowser *&ppDisp, bool &Cancel, std::uint32_t dwFlags,
                     const std::string &bstrUrlContext, const std::string &bstrUrl)>
      OnNewWindow3;
  std::function<void(TWebBrowser *ASender, const std::string &URL)> OnNavigateComplete2;
  std::function<void(TWebBrowser *ASender, bool IsChildWindow, bool &Cancel)> OnWindowClosing;
  std::function<void(TWebBrowser *ASender, std::int32_t Left)> OnWindowSetLeft;
  std::function<void(TWebBrowser *ASender, std::int32_t Top)> OnWindowSetTop;
  std::function<void(TWebBrowser *ASender, std::int32_t Width)> OnWindowSetWidth;
  std::function<void(TWebBrowser *ASender, std::int32_t Height)> OnWindowSetHeight;
  std::function<void(TWebBrowser *ASender, bool Resizable)> OnWindowSetResizable;
  std::function<void(TWebBrowser *Sender, IExternalDispatch *&ppDispatch)> OnGetExternal;
  std::function<void(TWebBrowser *Sender, const std::vector<std::string> &Names, std::vector<std::int32_t> &DispIDs,
                     HRESULT &Rezult)>
      OnGetIDsOfNames;
  std::function<void(TWebBrowser *Sender, std::int32_t DispID, std::uint16_t Flags, bridge::TDispParams &Params,
                     bridge::TVariant *VarResult, HRESULT &Rezult)>
      OnInvoke;
  std::function<void(TWebBrowser *Sender, std::uint16_t &Key, std::uint32_t ScanCode, TShiftState Shift)> OnKeyDown;
  // Not an event of the page: a control made for a new window is ready to
  // be shown (its window features have been raised). The window waits for it.
  std::function<void(TWebBrowser *Sender)> OnReadyToShow;
  [[nodiscard]] bool AwaitingReadyToShow() const noexcept { return FAwaitingReadyToShow; }

  // The control's own dispatch interface: raises OnGetIDsOfNames and
  // OnInvoke after answering E_NOTIMPL and DISP_E_MEMBERNOTFOUND itself.
  HRESULT GetIDsOfNames(const std::vector<std::string> &names, std::vector<std::int32_t> &dispIDs) override;
  HRESULT Invoke(std::int32_t dispID, std::uint16_t flags, bridge::TDispParams &params,
                 bridge::TVariant *varResult) override;

  // Serves one request of the host scheme made by this control's page.
  void ServeHostRequest(WebKitURISchemeRequest *request);

private:
  void ConnectSignals();
  void UpdateDropTarget();
  void UpdateUserContent();
  void RaiseWindowClosing();
  // False when a handler destroyed the control.
  [[nodiscard]] bool ApplyWindowFeatures();
  void GeometryChanged();
  void ScriptErrorReported(const std::string &message, const std::string &url, std::int64_t line, std::int64_t column,
                           const std::string &origin);
  void ShowScriptDialog(WebKitScriptDialog *dialog);
  // The origin of the document the view shows (scheme://host[:port]); a view
  // that has shown none yet, or shows an empty one, has its opener's. Empty
  // when neither is known.
  [[nodiscard]] std::string DocumentOrigin() const;
  [[nodiscard]] bool ShowsPackage() const;
  // What becomes of a navigation before any event (see "The package and the
  // web"): offered to OnBeforeNavigate2, let through without it, or dropped.
  enum class TNavigationVerdict { Offer, Pass, Refuse };
  [[nodiscard]] TNavigationVerdict Screen(WebKitPolicyDecisionType type, WebKitNavigationAction *action);
  [[nodiscard]] std::string DialogCaption() const;

  static gboolean DecidePolicyCallback(WebKitWebView *, WebKitPolicyDecision *, WebKitPolicyDecisionType, gpointer);
  static GtkWidget *CreateCallback(WebKitWebView *, WebKitNavigationAction *, gpointer);
  static void ReadyToShowCallback(WebKitWebView *, gpointer);
  static void CloseCallback(WebKitWebView *, gpointer);
  static void LoadChangedCallback(WebKitWebView *, WebKitLoadEvent, gpointer);
  static gboolean ContextMenuCallback(WebKitWebView *, WebKitContextMenu *, GdkEvent *, WebKitHitTestResult *,
                                      gpointer);
  static gboolean ScriptDialogCallback(WebKitWebView *, WebKitScriptDialog *, gpointer);
  static gboolean KeyPressCallback(GtkWidget *, GdkEventKey *, gpointer);
  static void GeometryNotifyCallback(GObject *, GParamSpec *, gpointer);
  static void ScriptErrorMessageCallback(WebKitUserContentManager *, WebKitJavascriptResult *, gpointer);
  static void NavigationKeyMessageCallback(WebKitUserContentManager *, WebKitJavascriptResult *, gpointer);
  static gboolean ButtonPressCallback(GtkWidget *, GdkEventButton *, gpointer);

  TGObjectPtr<WebKitWebView> FView;
  TGObjectPtr<WebKitSettings> FSettings;
  TGObjectPtr<WebKitUserContentManager> FUserContent;
  // Ends with this object: events are raised through it (a handler may
  // destroy the control), and work queued for later watches it.
  TLifeline FLifeline;
  std::unique_ptr<TFindDialog> FFindDialog;

  bool FOpenedByScript = false;
  bool FRegisterAsBrowser = false;
  bool FRegisterAsDropTarget = true;
  TDropHandlingType FDropHandlingType = TDropHandlingType::ddtMS;
  bool FSilent = false;
  TPopupMenus FDisabledPopupMenus;
  TUserInterfaceOptions FUserInterfaceOptions;
  TScriptErrorAction FScriptErrorAction = TScriptErrorAction::eaAskUser;
  std::string FDisableCtrlShortcuts;
  GtkTargetList *FDropTargets = nullptr; // the view's own, kept while drops are off

  // New windows: the features the page asked for, captured right after the
  // create signal (components it did not give are 0).
  bool FAwaitingReadyToShow = false;
  bool FCapturingFeatures = false;
  GdkRectangle FRequestedGeometry{0, 0, 0, 0};
  bool FScriptsStopped = false;
  bool FErrorPromptOpen = false;

  // The trust boundary: the main document last committed, the opener's
  // control (for a view that has shown no document of its own yet), the URL
  // the host itself asked for last, and the origin of the last web page that
  // a frame of the package's document was sent to since that document came.
  std::string FCommittedUri;
  TWebBrowser *FOpener = nullptr;
  TLifeline::TWatch FOpenerAlive;
  std::string FHostNavigation;
  std::string FWebFrameOrigin;
};

} // namespace velmora::platform
