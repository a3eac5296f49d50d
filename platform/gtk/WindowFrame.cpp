#include "gtk/WindowFrame.h"

#include <algorithm>
#include <memory>

namespace velmora::platform {

namespace {

constexpr const char *PendingKey = "velmora-outer-size";

// An outer size waiting for the window manager's frame.
struct TPendingOuterSize {
  int Width;
  int Height;
  gulong Handler;
};

// A window that cannot be resized keeps its default size (GTK fixes it
// there), so the default size follows every size set, whatever the window
// becomes later.
void Apply(GtkWindow *window, int width, int height) {
  const GtkBorder frame = FrameExtents(window);
  const int clientWidth = std::max(1, width - frame.left - frame.right);
  const int clientHeight = std::max(1, height - frame.top - frame.bottom);
  gtk_window_set_default_size(window, clientWidth, clientHeight);
  gtk_window_resize(window, clientWidth, clientHeight);
}

gboolean ConfigureCallback(GtkWidget *widget, GdkEventConfigure *, gpointer) {
  auto *pending = static_cast<TPendingOuterSize *>(g_object_get_data(G_OBJECT(widget), PendingKey));
  if (pending != nullptr && gtk_widget_get_mapped(widget) != FALSE) {
    const int width = pending->Width;
    const int height = pending->Height;
    g_signal_handler_disconnect(widget, pending->Handler);
    g_object_set_data(G_OBJECT(widget), PendingKey, nullptr); // frees pending
    Apply(GTK_WINDOW(widget), width, height);
  }
  return FALSE;
}

} // namespace

GtkBorder FrameExtents(GtkWindow *window) {
  GtkBorder border{0, 0, 0, 0};
  GdkWindow *gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdkWindow == nullptr || gtk_widget_get_mapped(GTK_WIDGET(window)) == FALSE) {
    return border;
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdkWindow, &frame);
  int x = 0, y = 0;
  gdk_window_get_origin(gdkWindow, &x, &y);
  const int width = gdk_window_get_width(gdkWindow);
  const int height = gdk_window_get_height(gdkWindow);
  border.left = static_cast<gint16>(std::max(0, x - frame.x));
  border.top = static_cast<gint16>(std::max(0, y - frame.y));
  border.right = static_cast<gint16>(std::max(0, frame.x + frame.width - (x + width)));
  border.bottom = static_cast<gint16>(std::max(0, frame.y + frame.height - (y + height)));
  return border;
}

void GetOuterSize(GtkWindow *window, int &width, int &height) {
  const GtkBorder frame = FrameExtents(window);
  gtk_window_get_size(window, &width, &height);
  width += frame.left + frame.right;
  height += frame.top + frame.bottom;
}

void SetOuterSize(GtkWindow *window, std::optional<int> width, std::optional<int> height) {
  int outerWidth = 0, outerHeight = 0;
  auto *pending = static_cast<TPendingOuterSize *>(g_object_get_data(G_OBJECT(window), PendingKey));
  if (pending != nullptr) {
    outerWidth = pending->Width;
    outerHeight = pending->Height;
  } else {
    GetOuterSize(window, outerWidth, outerHeight);
  }
  outerWidth = width.value_or(outerWidth);
  outerHeight = height.value_or(outerHeight);
  Apply(window, outerWidth, outerHeight);
  if (gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE) {
    return;
  }
  // Not framed yet: once mapped, the size is set again with the frame known.
  if (pending == nullptr) {
    auto fresh = std::make_unique<TPendingOuterSize>(TPendingOuterSize{0, 0, 0});
    fresh->Handler = g_signal_connect(window, "configure-event", G_CALLBACK(&ConfigureCallback), nullptr);
    pending = fresh.get();
    g_object_set_data_full(G_OBJECT(window), PendingKey, fresh.release(), [](gpointer data) {
      std::unique_ptr<TPendingOuterSize>(static_cast<TPendingOuterSize *>(data));
    });
  }
  pending->Width = outerWidth;
  pending->Height = outerHeight;
}

} // namespace velmora::platform
