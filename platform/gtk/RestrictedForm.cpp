#include "gtk/RestrictedForm.h"

#include <algorithm>
#include <string_view>

#include "gtk/CallbackGuard.h"
#include "util/Captions.h"

namespace velmora::platform {

namespace {

// The prompt's layout, in pixels: a 32 × 32 picture at (16, 16) and a
// 225-pixel entry at x = 64, in a client area of 313 × 54. The entry takes
// the theme's height when that is more than 21 pixels; the margin below it
// (and, for a very tall entry, the one above) then gives way, so the client
// area keeps its height.
constexpr int Margin = 16;
constexpr int ImageSize = 32;
constexpr int EditLeft = 64;
constexpr int EditWidth = 225;
constexpr int EditHeight = 21;
constexpr int ClientWidth = 313;
constexpr int ClientHeight = 54;

// The text has been seen equal to the password: the prompt closes after this
// pause, which lets the last character be drawn before it goes.
constexpr guint AcceptPauseMs = 500;

} // namespace

TRestrictedForm::TRestrictedForm() : FWindow(HoldToplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  GtkWindow *window = Window();
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_modal(window, TRUE);

  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, EditLeft - Margin - ImageSize);
  FRow = RetainGObject(row);
  gtk_widget_set_margin_start(row, Margin);
  gtk_widget_set_margin_end(row, ClientWidth - EditLeft - EditWidth);

  // The icon theme's symbolic password picture, drawn in the text colour of
  // the active style.
  GtkWidget *image = gtk_image_new_from_icon_name("dialog-password-symbolic", GTK_ICON_SIZE_DIALOG);
  FImage = RetainGObject(image);
  gtk_image_set_pixel_size(GTK_IMAGE(image), ImageSize);
  gtk_widget_set_size_request(image, ImageSize, ImageSize);
  gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(image, GTK_ALIGN_CENTER);

  GtkWidget *edit = gtk_entry_new();
  FInputEdit = RetainGObject(edit);
  gtk_widget_set_size_request(edit, EditWidth, EditHeight);
  gtk_widget_set_valign(edit, GTK_ALIGN_CENTER);
  // The password is a secret: what is typed is masked, and the input method
  // treats it as one.
  gtk_entry_set_visibility(GTK_ENTRY(edit), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(edit), GTK_INPUT_PURPOSE_PASSWORD);

  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), edit, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), row);
  gtk_widget_show_all(row);
  gtk_widget_grab_focus(edit);

  // The window manager is asked to offer moving and closing only: the
  // prompt has a fixed size, and minimised it would leave no window of the
  // program on the screen (the main window does not exist yet). Window
  // managers that offer minimising all the same see it come straight back.
  g_signal_connect_after(FWindow.get(), "realize", G_CALLBACK(OnRealize), nullptr);
  g_signal_connect(FWindow.get(), "window-state-event", G_CALLBACK(OnWindowState), nullptr);
  g_signal_connect(edit, "changed", G_CALLBACK(OnChanged), this);
  g_signal_connect(FWindow.get(), "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(FWindow.get(), "destroy", G_CALLBACK(OnDestroy), this);
}

TRestrictedForm::~TRestrictedForm() {
  if (FPauseSource != 0) {
    g_source_remove(FPauseSource);
  }
  // Disconnected first: destroying the window must not call back into a form
  // that is going away.
  g_signal_handlers_disconnect_by_data(FInputEdit.get(), this);
  g_signal_handlers_disconnect_by_data(FWindow.get(), this);
}

void TRestrictedForm::SetCaption(const std::string &caption) {
  gtk_window_set_title(Window(), CutCaption(caption).c_str());
}

void TRestrictedForm::FitClientHeight() {
  // The style in force now decides the entry's height.
  int entryHeight = 0;
  gtk_widget_get_preferred_height(FInputEdit.get(), &entryHeight, nullptr);
  const int rowHeight = std::max({ImageSize, EditHeight, entryHeight});
  const int top = rowHeight + Margin <= ClientHeight ? Margin : std::max(0, (ClientHeight - rowHeight) / 2);
  gtk_widget_set_margin_top(FRow.get(), top);
  gtk_widget_set_margin_bottom(FRow.get(), std::max(0, ClientHeight - top - rowHeight));
}

TModalResult TRestrictedForm::ShowModal() {
  FModalResult = TModalResult::mrNone;
  FitClientHeight();
  FLoop.reset(g_main_loop_new(nullptr, FALSE));
  gtk_window_present(Window());
  g_main_loop_run(FLoop.get());
  FLoop.reset();
  gtk_widget_hide(FWindow.get());
  return FModalResult;
}

void TRestrictedForm::InputEditChange() {
  if (FPauseSource != 0) {
    return;
  }
  const std::string_view text = gtk_entry_get_text(InputEdit());
  if (text != FInput) {
    return;
  }
  // Nothing more is taken in while the prompt waits to close.
  gtk_editable_set_editable(GTK_EDITABLE(FInputEdit.get()), FALSE);
  FPauseSource = g_timeout_add(AcceptPauseMs, OnPauseEnd, this);
}

void TRestrictedForm::EndModal(TModalResult result) noexcept {
  FModalResult = result;
  if (FLoop && g_main_loop_is_running(FLoop.get()) != FALSE) {
    g_main_loop_quit(FLoop.get());
  }
}

void TRestrictedForm::OnRealize(GtkWidget *widget, gpointer /*data*/) noexcept {
  Guarded([&] {
    if (GdkWindow *window = gtk_widget_get_window(widget)) {
      gdk_window_set_functions(window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
    }
  });
}

gboolean TRestrictedForm::OnWindowState(GtkWidget *widget, GdkEventWindowState *event, gpointer /*data*/) noexcept {
  Guarded([&] {
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
      gtk_window_deiconify(GTK_WINDOW(widget));
    }
  });
  return FALSE;
}

void TRestrictedForm::OnChanged(GtkEditable * /*editable*/, gpointer self) noexcept {
  Guarded([&] { static_cast<TRestrictedForm *>(self)->InputEditChange(); });
}

gboolean TRestrictedForm::OnDelete(GtkWidget * /*widget*/, GdkEvent * /*event*/, gpointer self) noexcept {
  Guarded([&] {
    auto *form = static_cast<TRestrictedForm *>(self);
    // Once the password was typed the outcome is decided; a close request in
    // the pause does not turn it into a refusal.
    if (form->FPauseSource == 0) {
      form->EndModal(TModalResult::mrCancel);
    }
  });
  // The window is hidden by ShowModal and destroyed with the form.
  return TRUE;
}

void TRestrictedForm::OnDestroy(GtkWidget * /*widget*/, gpointer self) noexcept {
  // Whatever destroyed the window, the nested loop must not outlive it.
  Guarded([&] {
    auto *form = static_cast<TRestrictedForm *>(self);
    if (form->FPauseSource != 0) {
      g_source_remove(form->FPauseSource);
      form->FPauseSource = 0;
    }
    form->EndModal(TModalResult::mrCancel);
  });
}

gboolean TRestrictedForm::OnPauseEnd(gpointer self) noexcept {
  Guarded([&] {
    auto *form = static_cast<TRestrictedForm *>(self);
    form->FPauseSource = 0;
    form->EndModal(TModalResult::mrOk);
  });
  return G_SOURCE_REMOVE;
}

bool AskAccessPassword(const std::string &appPassword, const std::string &appTitle) {
  if (appPassword.empty()) {
    return true;
  }
  TRestrictedForm prompt;
  prompt.SetInput(appPassword);
  prompt.SetCaption(appTitle);
  return prompt.ShowModal() == TModalResult::mrOk;
}

} // namespace velmora::platform
