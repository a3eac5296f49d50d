#pragma once

// Message boxes as modal GTK message dialogs.

#include <gtk/gtk.h>

#include "util/MessageBox.h"

namespace velmora::platform {

// A modal GtkMessageDialog per box: the request's title and text, the icon of
// its type and its buttons in the given order, owned by the program's active
// window. Runs a nested main loop; user-interface thread only.
class TGtkMessageBoxes final : public IMessageBoxes {
public:
  TModalResult Show(const TMessageBoxRequest &request) override;
};

// The program's toplevel window that has the keyboard focus, or nullptr.
[[nodiscard]] GtkWindow *ActiveWindow() noexcept;

// The themed icon name a box of this type shows (empty for mtCustom).
[[nodiscard]] const char *MessageIconName(TMsgDlgType type) noexcept;

} // namespace velmora::platform
