#include "gtk/WindowFrame.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace velmora::platform {

namespace {

constexpr const char *PendingKey = "velmora-outer-size";

// An outer size waiting for the window manager's frame.
struct TPendingOuterSize {
  int Width;
  int Height;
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

bool HasFrame(const GtkBorder &frame) {
  return frame.left != 0 || frame.right != 0 || frame.top != 0 || frame.bottom != 0;
}

// Once the window manager has framed the window (it reports the frame
// together with or after the window's first configuration), the pending size
// is set again with the frame known. A window that is never framed keeps
// its size as set; the pending size then never applies.
void ApplyPending(GtkWidget *widget) {
  auto *pending = static_cast<TPendingOuterSize *>(g_object_get_data(G_OBJECT(widget), PendingKey));
  if (pending == nullptr || !HasFrame(FrameExtents(GTK_WINDOW(widget)))) {
    return;
  }
  const int width = pending->Width;
  const int height = pending->Height;
  g_signal_handlers_disconnect_by_data(widget, pending);
  g_object_set_data(G_OBJECT(widget), PendingKey, nullptr); // frees pending
  Apply(GTK_WINDOW(widget), width, height);
}

gboolean ConfigureCallback(GtkWidget *widget, GdkEventConfigure *, gpointer) {
  ApplyPending(widget);
  return FALSE;
}

gboolean PropertyCallback(GtkWidget *widget, GdkEventProperty *event, gpointer) {
  if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) {
    ApplyPending(widget);
  }
  return FALSE;
}

} // namespace

// The window manager's own report, _NET_FRAME_EXTENTS: four 32-bit values
// (left, right, top, bottom), asked for by their size in bytes on the wire
// and handed out by GDK as C longs. Computing the
// frame from the frame's and the window's positions instead would race the
// window manager moving them.
GtkBorder FrameExtents(GtkWindow *window) {
  GtkBorder border{0, 0, 0, 0};
  GdkWindow *gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdkWindow == nullptr) {
    return border;
  }
  GdkAtom type = nullptr;
  gint format = 0;
  gint length = 0;
  guchar *data = nullptr;
  if (gdk_property_get(gdkWindow, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                       gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format, &length,
                       &data) != FALSE &&
      data != nullptr && format == 32 && length >= static_cast<gint>(4 * sizeof(long))) {
    long values[4];
    std::memcpy(values, data, sizeof values);
    border.left = static_cast<gint16>(std::clamp(values[0], 0L, 32767L));
    border.right = static_cast<gint16>(std::clamp(values[1], 0L, 32767L));
    border.top = static_cast<gint16>(std::clamp(values[2], 0L, 32767L));
    border.bottom = static_cast<gint16>(std::clamp(values[3], 0L, 32767L));
  }
  g_free(data);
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
  if (HasFrame(FrameExtents(window))) {
    if (pending != nullptr) {
      g_signal_handlers_disconnect_by_data(window, pending);
      g_object_set_data(G_OBJECT(window), PendingKey, nullptr);
    }
    return;
  }
  // Not framed yet: once it is, the size is set again with the frame known.
  if (pending == nullptr) {
    auto fresh = std::make_unique<TPendingOuterSize>(TPendingOuterSize{0, 0});
    pending = fresh.get();
    gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(window, "configure-event", G_CALLBACK(&ConfigureCallback), pending);
    g_signal_connect(window, "property-notify-event", G_CALLBACK(&PropertyCallback), pending);
    g_object_set_data_full(G_OBJECT(window), PendingKey, fresh.release(), [](gpointer data) {
      std::unique_ptr<TPendingOuterSize>(static_cast<TPendingOuterSize *>(data));
    });
  }
  pending->Width = outerWidth;
  pending->Height = outerHeight;
}

} // namespace velmora::platform
