#pragma once

// The access password prompt: a small modal window with a password icon and one
// masked entry, shown before any other window of the program. It closes by
// itself half a second after the entry's text equals the password; closing it
// otherwise refuses access.

#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "gtk/GObjectPtr.h"
#include "gtk/ToplevelPtr.h"
#include "util/MessageBox.h"

namespace velmora::platform {

class TRestrictedForm {
public:
  TRestrictedForm();
  TRestrictedForm(const TRestrictedForm &) = delete;
  TRestrictedForm &operator=(const TRestrictedForm &) = delete;
  ~TRestrictedForm();

  // The expected password, compared with the whole text of the entry after
  // every change, letter case included.
  [[nodiscard]] const std::string &Input() const noexcept { return FInput; }
  void SetInput(std::string input) { FInput = std::move(input); }

  void SetCaption(const std::string &caption);

  // Shows the prompt and runs a nested main loop until it ends: mrOk when the
  // password was typed, mrCancel when the prompt was closed (or its window
  // destroyed). The prompt is hidden again when it returns.
  TModalResult ShowModal();

  [[nodiscard]] GtkWindow *Window() const noexcept { return GTK_WINDOW(FWindow.get()); }
  [[nodiscard]] GtkEntry *InputEdit() const noexcept { return GTK_ENTRY(FInputEdit.get()); }
  [[nodiscard]] GtkImage *Image() const noexcept { return GTK_IMAGE(FImage.get()); }
  // True from the moment the text equalled the password until the prompt
  // closes with OK.
  [[nodiscard]] bool Accepting() const noexcept { return FPauseSource != 0; }

private:
  void InputEditChange();
  // Sets the margins above and below the entry so that the client area is
  // as high as designed, whatever height the style gives the entry.
  void FitClientHeight();
  void EndModal(TModalResult result) noexcept;

  static void OnRealize(GtkWidget *widget, gpointer data) noexcept;
  static gboolean OnWindowState(GtkWidget *widget, GdkEventWindowState *event, gpointer data) noexcept;
  static void OnChanged(GtkEditable *editable, gpointer self) noexcept;
  static gboolean OnDelete(GtkWidget *widget, GdkEvent *event, gpointer self) noexcept;
  static void OnDestroy(GtkWidget *widget, gpointer self) noexcept;
  static gboolean OnPauseEnd(gpointer self) noexcept;

  std::string FInput;
  TToplevelPtr FWindow;
  TGObjectPtr<GtkWidget> FRow;
  TGObjectPtr<GtkWidget> FImage;
  TGObjectPtr<GtkWidget> FInputEdit;
  TGMainLoopPtr FLoop;
  guint FPauseSource = 0;
  TModalResult FModalResult = TModalResult::mrNone;
};

// Asks the access password when one is configured (appPassword not empty),
// with appTitle as the prompt's caption. True when start-up may go on (no
// password, or it was typed); false when the prompt was closed without it, and
// the caller ends the program with exit code 0.
[[nodiscard]] bool AskAccessPassword(const std::string &appPassword, const std::string &appTitle);

} // namespace velmora::platform
