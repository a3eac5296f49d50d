#pragma once

// The main window: the one top-level window of the program. Its creation
// handler turns the site package's configuration into the running
// application (style, title, access password, the "vel" scheme, the window's
// shape, the embedded browser); afterwards it serves the browser windows and
// the script bridge through the main window contract.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "desktop/FileActions.h"
#include "gtk/SourceHandle.h"
#include "gtk/ToplevelPtr.h"
#include "gtk/TrayIcon.h"
#include "protocol/AsyncPlugProto.h"
#include "site/GlobalMainForm.h"
#include "site/SiteRequest.h"
#include "util/Stream.h"
#include "webkit/BrowserForm.h"
#include "webkit/WebBrowser.h"

namespace velmora::app {

// How the window is framed (the configuration's AppBorderStyle).
enum class TFormBorderStyle : std::int32_t {
  bsNone = 0,
  bsSingle = 1,
  bsSizeable = 2,
  bsDialog = 3,
  bsToolWindow = 4,
  bsSizeToolWin = 5,
};

// The window's size limits as outer sizes (frame included); 0 means none.
struct TSizeConstraints {
  int MinWidth = 0;
  int MaxWidth = 0;
  int MinHeight = 0;
  int MaxHeight = 0;
};

class TMainForm final : public TGlobalMainForm {
public:
  // Designed values of the window.
  static constexpr std::string_view DesignedCaption = "[Publication Title]";
  static constexpr int DesignedClientWidth = 651;
  static constexpr int DesignedClientHeight = 409;
  static constexpr TSizeConstraints DesignedConstraints{300, 0, 200, 0};
  // The picture of the window and of its notification icon, from the icon
  // theme, when the app has no picture of its own (AppIcon).
  static constexpr const char *IconName = "web-browser";
  // The private scheme the site is served under.
  static constexpr std::string_view SiteProtocol = "vel";

  // The window as designed, not shown; FormCreate configures it.
  TMainForm();
  TMainForm(const TMainForm &) = delete;
  TMainForm &operator=(const TMainForm &) = delete;
  // Destroys the window and the notification icon, which removes the icon.
  ~TMainForm() override;

  // The whole configuration of the window, step by step. Raises
  // EApplicationTerminate(0) when the access password is refused. Whatever
  // it raises, what the window owns by then has been released.
  void FormCreate();
  // Releases what the window owns: the sound, its buffer, the browser window
  // and the protocol component (which unregisters the scheme).
  void FormClose();
  // Escape closes the window when the configuration allows it; the key goes
  // on as it came.
  void FormKeyDown(std::uint16_t &Key, platform::TShiftState Shift);
  void WebBrowserKeyDown(platform::TWebBrowser *Sender, std::uint16_t &Key, std::uint32_t ScanCode,
                         platform::TShiftState Shift);
  // Hides the window into the notification area, or shows it again.
  void TrayIconClick();

  void AskAccessPassword();
  void RegisterSiteProtocol();
  void CreateBrowser();
  // The request event of the protocol component: the package's answer to a
  // "vel:" URL.
  void HandleProtocolRequest(protocol::TInternetProtocol *Sender, const std::string &Request,
                             std::unique_ptr<TStream> &Stream);
  // Template inclusion of the site's pages (see site/Templates.h).
  void IncludeTemplates(std::string_view path, TMemoryStream &stream) const;
  [[nodiscard]] int FindTemplateFile(std::string_view path) const noexcept;

  // The main window contract.
  bool IsRuntime() override;
  bool OpenFile(const std::string &filePath) override;
  bool PlayWavSound(const std::string &wavPath, bool loop) override;
  bool HandleDownloableFiles(const std::string &url) override;
  [[nodiscard]] std::string Caption() const override;
  // Closes the window: FormClose, the window is hidden, and the message loop
  // ends. Called inside a nested loop (a modal box is open), the close waits
  // until that loop has ended. A second call does nothing.
  void Close() override;

  // The program is to end (a signal came) while the window is still being
  // created, in a box that start-up shows: start-up then ends before the
  // password prompt, as a refused prompt ends it.
  void RequestEndOfStartup() noexcept { FEndOfStartupRequested = true; }

  // Shows the window as the application does after creating it.
  void Show();
  [[nodiscard]] bool Closed() const noexcept { return FClosed; }
  [[nodiscard]] GtkWindow *Window() const noexcept { return GTK_WINDOW(FWindow.get()); }

  // Called by a ready nested dispatch: closes now when no nested loop runs.
  bool CloseWhenUnnested();

private:
  void SetCaption(const std::string &caption);
  void SetBorderStyle(std::int32_t value);
  // The size limits, as outer sizes; they follow the frame once it is known.
  void ApplyConstraints();
  void SetTrayIconVisible(bool visible);
  void ReleaseOwned() noexcept;
  [[nodiscard]] platform::TPackagedFileActions &FileActions();

  static gboolean OnDeleteEvent(GtkWidget *, GdkEvent *, gpointer self) noexcept;
  static gboolean OnKeyPressEvent(GtkWidget *, GdkEventKey *event, gpointer self) noexcept;
  static gboolean OnDeferredClose(gpointer self) noexcept;

  // Fields filled from the configuration.
  std::string FAppTitle;
  std::string FAppTheme;
  std::string FIndexFile;
  std::string FExtractExts;
  std::string FExecuteExts;
  std::string FAppRootDir;
  bool FIsMinimized = false;
  bool FEscapeClose = false;

  // Owned while the window lives; FormClose releases them. The sound buffer
  // is that of the file actions, which play from it.
  std::unique_ptr<platform::TPackagedFileActions> FFileActions;
  std::unique_ptr<platform::TBrowserForm> FBrowserForm;
  std::unique_ptr<protocol::TInternetProtocol> FVelProtocol;
  std::unique_ptr<TSiteRequestHandler> FRequestHandler;

  // The window and its components.
  platform::TToplevelPtr FWindow;
  std::unique_ptr<platform::TTrayIcon> FTrayIcon;
  std::string FCaption;
  TSizeConstraints FConstraints = DesignedConstraints;
  bool FClosed = false;
  bool FEndOfStartupRequested = false;
  // The close that waits for a nested loop to end.
  platform::TGSourceHandle FDeferredClose;
};

} // namespace velmora::app
