#pragma once

// The browser window: one browser control bound to the rest of the program.
// The main window embeds one (the control fills a container of the main
// window); every window that a page opens is a further, free-standing one.
// Each applies the same control settings when it is created, answers its
// page's window.external through its own script bridge, hands every
// navigation to the main window's download check, and lets its page's
// scripts move, size and close it. The main window is reached only through
// GlobalMainForm.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "bridge/BrowserJs.h"
#include "gtk/SourceHandle.h"
#include "gtk/ToplevelPtr.h"
#include "webkit/WebBrowser.h"

namespace velmora::platform {

// What closing a window does once its close handler has run.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// The window's frame: sizeable (the default) or a dialog's (not resizable).
enum class TFormBorderStyle { bsSizeable, bsDialog };

class TBrowserForm {
  struct TOpenerKey {
    TWebBrowser *Opener;
  };

public:
  // The designed client area of a free-standing window.
  static constexpr int DesignedClientWidth = 418;
  static constexpr int DesignedClientHeight = 281;

  // A free-standing window, hidden until Show; the window manager places it.
  TBrowserForm();
  // Embedded: the control fills parent (no window of its own, no border) and
  // is shown. Whoever embeds the form destroys it directly; its FormClose
  // does not run.
  explicit TBrowserForm(GtkContainer *parent);
  // A free-standing window for a page that opener's page opens (OpenNewWindow).
  explicit TBrowserForm(TOpenerKey opener);
  ~TBrowserForm();
  TBrowserForm(const TBrowserForm &) = delete;
  TBrowserForm &operator=(const TBrowserForm &) = delete;

  // The browser control; released when the user closes a free-standing
  // window (see FormClose).
  std::unique_ptr<TWebBrowser> WebBrowser;

  // The window of a free-standing form; nullptr when embedded.
  [[nodiscard]] GtkWindow *Window() const noexcept { return FWindow != nullptr ? GTK_WINDOW(FWindow.get()) : nullptr; }
  [[nodiscard]] const std::string &Caption() const noexcept { return FCaption; }
  // Makes the form visible. A window made for a page waits until the page's
  // engine says it is ready to be shown (its features applied).
  void Show();
  // Closes the form as its close box does: FormClose, then the close action
  // (a free-standing window is hidden). A window made for a page is then
  // released as a whole, once the event that closed it has returned: its
  // window, control and page go (the web process frees the page, the name
  // the page gave it is free again) and it leaves ApplicationForms. The
  // form must not be used after closing it.
  void Close();
  [[nodiscard]] bool Visible() const noexcept;
  [[nodiscard]] TFormBorderStyle BorderStyle() const noexcept { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle value);
  [[nodiscard]] bool HasBeenClosed() const noexcept { return FHasBeenClosed; }
  [[nodiscard]] bool ClosedByScript() const noexcept { return FClosedByScript; }
  // The window's script bridge; nullptr once FormClose has released it.
  [[nodiscard]] const bridge::TBrowserJs *JavaScript() const noexcept { return FJavaScript.get(); }

  // Event handlers.
  void FormCreate();
  void FormClose(TCloseAction &Action);
  void WebBrowserWindowClosing(TWebBrowser *ASender, bool IsChildWindow, bool &Cancel);
  void WebBrowserNavigateComplete2(TWebBrowser *ASender, const std::string &URL);
  void WebBrowserNewWindow2(TWebBrowser *ASender, TWebBrowser *&ppDisp, bool &Cancel);
  void WebBrowserNewWindow3(TWebBrowser *ASender, TWebBrowser *&ppDisp, bool &Cancel, std::uint32_t dwFlags,
                            const std::string &bstrUrlContext, const std::string &bstrUrl);
  void WebBrowserBeforeNavigate2(TWebBrowser *ASender, const std::string &URL, const std::string &TargetFrameName,
                                 bool &Cancel);
  void WebBrowserWindowSetLeft(TWebBrowser *ASender, std::int32_t value);
  void WebBrowserWindowSetTop(TWebBrowser *ASender, std::int32_t value);
  void WebBrowserWindowSetWidth(TWebBrowser *ASender, std::int32_t value);
  void WebBrowserWindowSetHeight(TWebBrowser *ASender, std::int32_t value);
  void WebBrowserWindowSetResizable(TWebBrowser *ASender, bool Resizable);
  void WebBrowserGetExternal(TWebBrowser *Sender, IExternalDispatch *&ppDispatch);
  void WebBrowserGetIDsOfNames(TWebBrowser *Sender, const std::vector<std::string> &Names,
                               std::vector<std::int32_t> &DispIDs, HRESULT &Rezult);
  void WebBrowserInvoke(TWebBrowser *Sender, std::int32_t DispID, std::uint16_t Flags, bridge::TDispParams &Params,
                        bridge::TVariant *VarResult, HRESULT &Rezult);
  void OpenNewWindow(TWebBrowser *&ppDisp);

  // The free-standing windows made for pages, in the order they opened. The
  // program owns them until they are closed (see Close) or it ends;
  // FreeApplicationForms destroys them all.
  [[nodiscard]] static const std::vector<std::unique_ptr<TBrowserForm>> &ApplicationForms() noexcept;
  static void FreeApplicationForms() noexcept;
  // The number of a window made for a page: 1 for the first the program
  // opened, and so on; 0 for other forms.
  [[nodiscard]] int PopupId() const noexcept { return FPopupId; }

private:
  // The designed part of the form: its window (when free-standing) and its
  // control with the designed values.
  void Build(GtkContainer *parent, WebKitWebView *relatedView);
  // Connects the own window's handlers: the last step of making the form.
  void ConnectWindow();
  void SetCaption(const std::string &caption);
  // The geometry that the page asked for is kept here and applied whole:
  // the position as one pair, the size as one pair. A coordinate the page
  // did not give stays where the window manager put the window (read once it
  // has been placed); a dimension it did not give keeps the designed client
  // size.
  void ApplyPosition();
  void ApplySize();
  // The window has been placed or framed: a move or a size that waited for
  // it is applied now.
  void WindowPlaced();
  [[nodiscard]] bool Framed() const;
  void StopPlacementTimer() noexcept;
  // Destroys a closed window made for a page from the main loop.
  void ReleaseLater();
  static gboolean OnRelease(gpointer self) noexcept;
  // How long a mapped window must be quiet before it counts as placed: with
  // its frame known, and without (placed by nobody).
  static constexpr guint PlacementSettleMs = 150;
  static constexpr guint PlacementPatienceMs = 500;

  // A window made for a page is numbered from 1 in the order they open, so
  // the trace's lines of one window can be matched; 0 for other forms.
  int FPopupId = 0;
  void TracePopup(std::string_view what, std::string_view detail = {}) const noexcept;
  TToplevelPtr FWindow; // a free-standing form's own window
  std::string FCaption;
  std::unique_ptr<bridge::TBrowserJs> FJavaScript;
  bool FHasBeenClosed = false;
  bool FClosedByScript = false;
  bool FShowWhenReady = false;
  bool FReleasePending = false;
  // The release that ReleaseLater queued.
  TGSourceHandle FRelease;
  TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
  std::optional<int> FLeft, FTop;     // screen position of the outer edge
  std::optional<int> FWidth, FHeight; // outer size
  // A move of one coordinate, the other being the window manager's: waits
  // until the window is placed (FPlacementTimer: the wait for its frame).
  bool FMoveAwaitsPlacement = false;
  TGSourceHandle FPlacementTimer;
  // A size with a designed dimension, set again once the frame is known.
  bool FSizeAwaitsFrame = false;
};

} // namespace velmora::platform
