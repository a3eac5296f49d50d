#pragma once

// The main window as the shared code sees it. The browser window and the
// script bridge are built before the main window and know nothing of its
// class; they reach the one main window through this base and the process-wide
// reference below, on the user-interface thread only.

#include <string>

namespace velmora {

class TGlobalMainForm {
public:
  TGlobalMainForm() = default;
  TGlobalMainForm(const TGlobalMainForm &) = delete;
  TGlobalMainForm &operator=(const TGlobalMainForm &) = delete;
  virtual ~TGlobalMainForm() = default;

  // Set by the browser window just before it closes the main window because
  // the site's top-level page closed itself. The main window never reads it.
  bool DesignTimeForceClose = false;
  // Whether browser windows suppress script errors; each browser window reads
  // it once when it is created.
  bool HideJavaScriptError = false;

  // Whether the shared code runs inside the finished application.
  virtual bool IsRuntime() = 0;
  // Opens a file for the user; true when something was handed to the shell.
  virtual bool OpenFile(const std::string &filePath) = 0;
  // Plays a packaged sound; true when playback started.
  virtual bool PlayWavSound(const std::string &wavPath, bool loop) = 0;
  // Vets a navigation; true means the navigation is cancelled.
  virtual bool HandleDownloableFiles(const std::string &url) = 0;

  // The two members of the window itself that the browser window uses.
  [[nodiscard]] virtual std::string Caption() const = 0;
  virtual void Close() = 0;
};

// The one main window, not owned: nullptr until the main window's creation
// handler sets it and again after the program has cleared it at the end.
[[nodiscard]] TGlobalMainForm *GlobalMainForm() noexcept;
void SetGlobalMainForm(TGlobalMainForm *form) noexcept;

} // namespace velmora
