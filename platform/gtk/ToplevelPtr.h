#pragma once

// An owning handle for a toplevel window made by the program: the window is
// destroyed when the handle goes, and the handle's own reference keeps the
// pointer valid even when something destroyed the window earlier (an owner
// window going away, a nested main loop ending with the window).

#include <memory>

#include <gtk/gtk.h>

namespace velmora::platform {

struct TToplevelDestroy {
  void operator()(GtkWidget *window) const noexcept {
    gtk_widget_destroy(window);
    g_object_unref(window);
  }
};

using TToplevelPtr = std::unique_ptr<GtkWidget, TToplevelDestroy>;

// Takes a window just made by gtk_window_new and friends.
inline TToplevelPtr HoldToplevel(GtkWidget *window) {
  g_object_ref(window);
  return TToplevelPtr(window);
}

} // namespace velmora::platform
