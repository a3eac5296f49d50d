/*
 * Builds a small fixed-size GTK window around one web view's find controller and turns its
 * buttons, Enter and Escape into searches of that controller. Search records the text and case of
 * the search in progress in FSearched, FSearchedMatchCase and FSearching. Repeated Next or
 * Previous clicks therefore step through the same matches, while a changed text or case starts
 * over. The controller's found and failed signals only set the status label, which StatusText
 * reads back. Close ends the search and hides the window, and the destructor disconnects every
 * handler that passes this object as data.
 */
#include "webkit/FindDialog.h"

#include <glib.h>

#include "gtk/CallbackGuard.h"

namespace velmora::platform {

namespace {

// Passed as the search's maximum match count: the most matches one search asks WebKit to find and
// mark.
constexpr guint MaxMarkedMatches = 1000;

// Packs the button without letting it grow, so the status label packed before it in the same row
// takes the spare width.
GtkWidget *AddButton(GtkWidget *box, const char *label) {
  GtkWidget *button = gtk_button_new_with_mnemonic(label);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  return button;
}

} // namespace

TFindDialog::TFindDialog(WebKitWebView *view)
    : FController(webkit_web_view_get_find_controller(view)),
      FWindow(HoldToplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  GtkWindow *window = Window();
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(window), 8);

  GtkWidget *rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget *line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget *label = gtk_label_new_with_mnemonic("Fi_nd what:");
  FEntry = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(FEntry), 28);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), FEntry);
  gtk_box_pack_start(GTK_BOX(line), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(line), FEntry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(rows), line, FALSE, FALSE, 0);

  FMatchCase = gtk_check_button_new_with_mnemonic("Match _case");
  gtk_box_pack_start(GTK_BOX(rows), FMatchCase, FALSE, FALSE, 0);

  GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  FStatus = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(buttons), FStatus, TRUE, TRUE, 0);
  FPrevious = AddButton(buttons, "_Previous");
  FNext = AddButton(buttons, "_Next");
  FClose = AddButton(buttons, "_Close");
  gtk_box_pack_start(GTK_BOX(rows), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), rows);

  // Next is the window's default button and the entry activates the default, so Enter in the text
  // field runs the same forward search as a click on Next.
  gtk_widget_set_can_default(FNext, TRUE);
  gtk_window_set_default(window, FNext);
  gtk_entry_set_activates_default(GTK_ENTRY(FEntry), TRUE);

  // Closing the window only hides it; the dialog lives as long as its control.
  g_signal_connect(window, "delete-event", GuardedMember<&TFindDialog::WindowDelete>(), this);
  g_signal_connect(window, "key-press-event", GuardedMember<&TFindDialog::WindowKeyPress>(), this);
  g_signal_connect(FPrevious, "clicked", GuardedMember<&TFindDialog::PreviousClick>(), this);
  g_signal_connect(FNext, "clicked", GuardedMember<&TFindDialog::NextClick>(), this);
  g_signal_connect(FClose, "clicked", GuardedMember<&TFindDialog::CloseClick>(), this);
  // WebKit reports each search's outcome through these two signals, not through the search call,
  // so the status line changes only when one of them arrives.
  g_signal_connect(FController, "found-text", GuardedMember<&TFindDialog::Found>(), this);
  g_signal_connect(FController, "failed-to-find-text", GuardedMember<&TFindDialog::Failed>(), this);
}

TFindDialog::~TFindDialog() {
  // Disconnected first: destroying the window must not call back into a
  // dialog that is going away.
  g_signal_handlers_disconnect_by_data(FController, this);
  // Besides the controller, the window and the three buttons are the only objects given this as
  // handler data; FWindow itself is released only after this body.
  for (GtkWidget *widget : {GTK_WIDGET(Window()), FPrevious, FNext, FClose}) {
    g_signal_handlers_disconnect_by_data(widget, this);
  }
}

void TFindDialog::Show(GtkWindow *parent, const std::string &title) {
  gtk_window_set_title(Window(), title.c_str());
  gtk_window_set_transient_for(Window(), parent);
  gtk_widget_show_all(FWindow.get());
  gtk_window_present(Window());
  gtk_widget_grab_focus(FEntry);
}

void TFindDialog::Close() {
  // Finishing the search takes the marks off the page, and clearing FSearching makes the next
  // Search start a new search instead of stepping through the old one.
  if (FSearching) {
    webkit_find_controller_search_finish(FController);
    FSearching = false;
  }
  gtk_widget_hide(FWindow.get());
}

bool TFindDialog::Visible() const noexcept {
  return gtk_widget_get_visible(FWindow.get()) != FALSE;
}

void TFindDialog::SetSearchText(const std::string &text, bool matchCase) {
  gtk_entry_set_text(GTK_ENTRY(FEntry), text.c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(FMatchCase), matchCase ? TRUE : FALSE);
}

void TFindDialog::FindNext() {
  Search(false);
}

void TFindDialog::FindPrevious() {
  Search(true);
}

std::string TFindDialog::StatusText() const {
  return gtk_label_get_text(GTK_LABEL(FStatus));
}

void TFindDialog::Search(bool backwards) {
  const std::string text = gtk_entry_get_text(GTK_ENTRY(FEntry));
  const bool matchCase = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(FMatchCase)) != FALSE;
  // An empty text does nothing and leaves the status line as it was.
  if (text.empty()) {
    return;
  }
  // Same text and case as the search in progress only moves to the neighbouring match. For
  // example, after Next with "cat", a click on Previous with "cat" unchanged calls
  // search_previous, while turning Match case on fails this test and starts over.
  if (FSearching && text == FSearched && matchCase == FSearchedMatchCase) {
    if (backwards) {
      webkit_find_controller_search_previous(FController);
    } else {
      webkit_find_controller_search_next(FController);
    }
    return;
  }
  // A new text or case starts a new search from the current selection.
  guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  if (!matchCase) {
    options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
  }
  if (backwards) {
    options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  }
  // Recorded before the call, so the controller's signals and the next click already see this as
  // the search in progress.
  FSearched = text;
  FSearchedMatchCase = matchCase;
  FSearching = true;
  webkit_find_controller_search(FController, text.c_str(), options, MaxMarkedMatches);
}

// Returning TRUE stops GTK's default handling, which would destroy the window; it is only hidden.
gboolean TFindDialog::WindowDelete(GtkWidget *, GdkEvent *) {
  Close();
  return TRUE;
}

gboolean TFindDialog::WindowKeyPress(GtkWidget *, GdkEventKey *event) {
  // Escape closes as the Close button does; any other key goes on to the focused widget.
  if (event->keyval == GDK_KEY_Escape) {
    Close();
    return TRUE;
  }
  return FALSE;
}

void TFindDialog::PreviousClick(GtkButton *) {
  FindPrevious();
}

void TFindDialog::NextClick(GtkButton *) {
  FindNext();
}

void TFindDialog::CloseClick(GtkButton *) {
  Close();
}

// A match clears any earlier "Not found"; the match count is not shown.
void TFindDialog::Found(WebKitFindController *, guint) {
  gtk_label_set_text(GTK_LABEL(FStatus), "");
}

void TFindDialog::Failed(WebKitFindController *) {
  gtk_label_set_text(GTK_LABEL(FStatus), "Not found");
}

} // namespace velmora::platform
