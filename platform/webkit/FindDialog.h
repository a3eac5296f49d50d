#pragma once

// The find-in-page dialog of a browser control: the text to find, whether
// the letter case must match, next, previous and close. It searches the
// control's current page through WebKit's find controller, wrapping around
// at either end, and marks every match.

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/ToplevelPtr.h"

namespace velmora::platform {

class TFindDialog {
public:
  explicit TFindDialog(WebKitWebView *view);
  ~TFindDialog();
  TFindDialog(const TFindDialog &) = delete;
  TFindDialog &operator=(const TFindDialog &) = delete;

  // Shows the dialog above parent (may be null), titled title, with the
  // text field focused; a dialog already shown comes to the front.
  void Show(GtkWindow *parent, const std::string &title);
  // Hides the dialog and takes the page's match marks away.
  void Close();
  [[nodiscard]] bool Visible() const noexcept;
  [[nodiscard]] GtkWindow *Window() const noexcept { return GTK_WINDOW(FWindow.get()); }

  // What the buttons do, for code that drives the dialog.
  void SetSearchText(const std::string &text, bool matchCase);
  void FindNext();
  void FindPrevious();
  // The last search's outcome: the status line's text ("" after a match).
  [[nodiscard]] std::string StatusText() const;

private:
  void Search(bool backwards);

  // Signal handlers, connected through the callback guard.
  gboolean WindowDelete(GtkWidget *, GdkEvent *);
  gboolean WindowKeyPress(GtkWidget *, GdkEventKey *event);
  void PreviousClick(GtkButton *);
  void NextClick(GtkButton *);
  void CloseClick(GtkButton *);
  void Found(WebKitFindController *, guint);
  void Failed(WebKitFindController *);

  WebKitFindController *FController; // the view's, not owned
  TToplevelPtr FWindow;
  // Children of the window, which keeps them.
  GtkWidget *FEntry;
  GtkWidget *FMatchCase;
  GtkWidget *FStatus;
  GtkWidget *FPrevious;
  GtkWidget *FNext;
  GtkWidget *FClose;
  std::string FSearched; // the text and case of the search in progress
  bool FSearchedMatchCase = false;
  bool FSearching = false;
};

} // namespace velmora::platform
