#include "webkit/FindDialog.h"

#include <glib.h>

#include "protocol/AsyncPlugProto.h"

namespace velmora::platform {

namespace {

constexpr guint MaxMarkedMatches = 1000;

GtkWidget *AddButton(GtkWidget *box, const char *label, GCallback callback, gpointer data) {
  GtkWidget *button = gtk_button_new_with_mnemonic(label);
  g_signal_connect_swapped(button, "clicked", callback, data);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  return button;
}

} // namespace

TFindDialog::TFindDialog(WebKitWebView *view) : FController(webkit_web_view_get_find_controller(view)) {
  FWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(FWindow);
  gtk_window_set_type_hint(GTK_WINDOW(FWindow), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(GTK_WINDOW(FWindow), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(FWindow), TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(FWindow), 8);
  // Closing the window only hides it; the dialog lives as long as its control.
  g_signal_connect(FWindow, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer data) -> gboolean {
                     static_cast<TFindDialog *>(data)->Close();
                     return TRUE;
                   }),
                   this);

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
  AddButton(buttons, "_Previous", G_CALLBACK(+[](gpointer data) { static_cast<TFindDialog *>(data)->FindPrevious(); }),
            this);
  GtkWidget *next = AddButton(buttons, "_Next",
                              G_CALLBACK(+[](gpointer data) { static_cast<TFindDialog *>(data)->FindNext(); }), this);
  AddButton(buttons, "_Close", G_CALLBACK(+[](gpointer data) { static_cast<TFindDialog *>(data)->Close(); }), this);
  gtk_box_pack_start(GTK_BOX(rows), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(FWindow), rows);

  gtk_widget_set_can_default(next, TRUE);
  gtk_window_set_default(GTK_WINDOW(FWindow), next);
  gtk_entry_set_activates_default(GTK_ENTRY(FEntry), TRUE);
  g_signal_connect(FWindow, "key-press-event",
                   G_CALLBACK(+[](GtkWidget *, GdkEventKey *event, gpointer data) -> gboolean {
                     if (event->keyval == GDK_KEY_Escape) {
                       static_cast<TFindDialog *>(data)->Close();
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(FController, "found-text", G_CALLBACK(&TFindDialog::FoundCallback), this);
  g_signal_connect(FController, "failed-to-find-text", G_CALLBACK(&TFindDialog::FailedCallback), this);
}

TFindDialog::~TFindDialog() {
  g_signal_handlers_disconnect_by_data(FController, this);
  g_signal_handlers_disconnect_by_data(FWindow, this);
  gtk_widget_destroy(FWindow);
  g_object_unref(FWindow);
}

void TFindDialog::Show(GtkWindow *parent, const std::string &title) {
  gtk_window_set_title(GTK_WINDOW(FWindow), title.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(FWindow), parent);
  gtk_widget_show_all(FWindow);
  gtk_window_present(GTK_WINDOW(FWindow));
  gtk_widget_grab_focus(FEntry);
}

void TFindDialog::Close() {
  if (FSearching) {
    webkit_find_controller_search_finish(FController);
    FSearching = false;
  }
  gtk_widget_hide(FWindow);
}

bool TFindDialog::Visible() const noexcept {
  return gtk_widget_get_visible(FWindow) != FALSE;
}

void TFindDialog::SetSearchText(const std::string &text, bool matchCase) {
  gtk_entry_set_text(GTK_ENTRY(FEntry), text.c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(FMatchCase), matchCase ? TRUE : FALSE);
}

// The buttons call these from GTK: nothing may escape into C.
void TFindDialog::FindNext() {
  try {
    Search(false);
  } catch (...) {
    protocol::ShowEscapedException();
  }
}

void TFindDialog::FindPrevious() {
  try {
    Search(true);
  } catch (...) {
    protocol::ShowEscapedException();
  }
}

std::string TFindDialog::StatusText() const {
  return gtk_label_get_text(GTK_LABEL(FStatus));
}

void TFindDialog::Search(bool backwards) {
  const std::string text = gtk_entry_get_text(GTK_ENTRY(FEntry));
  const bool matchCase = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(FMatchCase)) != FALSE;
  if (text.empty()) {
    return;
  }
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
  FSearched = text;
  FSearchedMatchCase = matchCase;
  FSearching = true;
  webkit_find_controller_search(FController, text.c_str(), options, MaxMarkedMatches);
}

void TFindDialog::FoundCallback(WebKitFindController *, guint, gpointer data) {
  gtk_label_set_text(GTK_LABEL(static_cast<TFindDialog *>(data)->FStatus), "");
}

void TFindDialog::FailedCallback(WebKitFindController *, gpointer data) {
  gtk_label_set_text(GTK_LABEL(static_cast<TFindDialog *>(data)->FStatus), "Not found");
}

} // namespace velmora::platform
