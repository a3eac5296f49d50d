/*
 * Shows one modal message box and reports the button the user pressed. Show makes a
 * GtkMessageDialog with no buttons of its own, owned by the active window, and turns the title and
 * text into valid UTF-8. It sets the themed icon of the box's type and adds the request's buttons
 * in order with GTK's own translated labels. It then runs the dialog in a nested main loop and
 * maps the GTK response back to a TModalResult through the ButtonInfos table.
 */
#include "gtk/GtkMessageBoxes.h"

#include <array>
#include <string>

#include "gtk/GObjectPtr.h"
#include "gtk/ToplevelPtr.h"
#include "util/Captions.h"

namespace velmora::platform {

namespace {

// One row of ButtonInfos: GTK's response for a button and the TModalResult it stands for.
struct TButtonInfo {
  TMsgDlgBtn Button;
  const char *Label; // GTK's own mnemonic label, translated in GTK's domain where it has one
  int Response;
  TModalResult Result;
};

// Abort, Retry and Ignore have no response of GTK's own: they take
// application-defined (positive) ones.
constexpr std::array<TButtonInfo, 8> ButtonInfos{{
    {TMsgDlgBtn::mbYes, "_Yes", GTK_RESPONSE_YES, TModalResult::mrYes},
    {TMsgDlgBtn::mbNo, "_No", GTK_RESPONSE_NO, TModalResult::mrNo},
    {TMsgDlgBtn::mbOK, "_OK", GTK_RESPONSE_OK, TModalResult::mrOk},
    {TMsgDlgBtn::mbCancel, "_Cancel", GTK_RESPONSE_CANCEL, TModalResult::mrCancel},
    {TMsgDlgBtn::mbAbort, "_Abort", 1, TModalResult::mrAbort},
    {TMsgDlgBtn::mbRetry, "_Retry", 2, TModalResult::mrRetry},
    {TMsgDlgBtn::mbIgnore, "_Ignore", 3, TModalResult::mrIgnore},
    {TMsgDlgBtn::mbClose, "_Close", GTK_RESPONSE_CLOSE, TModalResult::mrClose},
}};

// The first row for button; Show matches responses through it both when adding buttons and when
// reading the answer.
const TButtonInfo &InfoOf(TMsgDlgBtn button) {
  for (const TButtonInfo &info : ButtonInfos) {
    if (info.Button == button) {
      return info;
    }
  }
  // A button that has no row is treated as OK (the third row).
  return ButtonInfos[2];
}

// mtCustom, and any value outside the enumeration, gives a plain box of type "other".
GtkMessageType GtkTypeOf(TMsgDlgType type) {
  switch (type) {
  case TMsgDlgType::mtWarning:
    return GTK_MESSAGE_WARNING;
  case TMsgDlgType::mtError:
    return GTK_MESSAGE_ERROR;
  case TMsgDlgType::mtInformation:
    return GTK_MESSAGE_INFO;
  case TMsgDlgType::mtConfirmation:
    return GTK_MESSAGE_QUESTION;
  case TMsgDlgType::mtCustom:
    break;
  }
  return GTK_MESSAGE_OTHER;
}

// Texts may carry file names in any encoding; a label shows only UTF-8.
std::string Displayable(const std::string &text) {
  // Text that is already valid UTF-8 is returned as it is.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE) {
    return text;
  }
  // Invalid byte sequences become replacement characters; the GLib copy is freed when this
  // function returns.
  const TGCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

} // namespace

const char *MessageIconName(TMsgDlgType type) noexcept {
  switch (type) {
  case TMsgDlgType::mtWarning:
    return "dialog-warning";
  case TMsgDlgType::mtError:
    return "dialog-error";
  case TMsgDlgType::mtInformation:
    return "dialog-information";
  case TMsgDlgType::mtConfirmation:
    return "dialog-question";
  case TMsgDlgType::mtCustom:
    break;
  }
  return "";
}

// The list owns no window references, so only the list itself is freed. The loop stops at the
// first active window it finds.
GtkWindow *ActiveWindow() noexcept {
  GList *toplevels = gtk_window_list_toplevels();
  GtkWindow *active = nullptr;
  for (GList *item = toplevels; item != nullptr && active == nullptr; item = item->next) {
    auto *window = static_cast<GtkWindow *>(item->data);
    if (gtk_window_is_active(window) != FALSE) {
      active = window;
    }
  }
  g_list_free(toplevels);
  return active;
}

TModalResult TGtkMessageBoxes::Show(const TMessageBoxRequest &request) {
  GtkWindow *owner = ActiveWindow();
  const std::string text = Displayable(request.Text);
  // The "%s" format keeps any "%" in the text from being read as a printf directive.
  const TToplevelPtr dialog = HoldToplevel(
      gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GtkTypeOf(request.Type), GTK_BUTTONS_NONE, "%s", text.c_str()));
  auto *window = GTK_WINDOW(dialog.get());
  gtk_window_set_title(window, Displayable(CutCaption(request.Title)).c_str());
  gtk_window_set_position(window, owner != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);

  const char *iconName = MessageIconName(request.Type);
  if (*iconName != '\0') {
    // Message dialogs of this GTK show no icon unless one is set.
    GtkWidget *image = gtk_image_new_from_icon_name(iconName, GTK_ICON_SIZE_DIALOG);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog.get()), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(image);
    // Setting an image makes the box of type "other"; it keeps its own.
    g_object_set(dialog.get(), "message-type", GtkTypeOf(request.Type), nullptr);
  }

  for (const TMsgDlgBtn button : request.Buttons) {
    const TButtonInfo &info = InfoOf(button);
    // g_dgettext gives GTK's translation of the label, or the label itself when GTK has none.
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), g_dgettext("gtk30", info.Label), info.Response);
  }
  if (!request.Buttons.empty()) {
    // The first button listed is the default one, so Enter chooses it.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), InfoOf(request.Buttons.front()).Response);
  }

  // Blocks in a nested main loop until a button is pressed or the box is closed.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
  for (const TMsgDlgBtn button : request.Buttons) {
    if (InfoOf(button).Response == response) {
      return InfoOf(button).Result;
    }
  }
  // A response that none of the request's buttons gives, such as closing the box through its
  // window frame, answers mrNone.
  return TModalResult::mrNone;
}

} // namespace velmora::platform
