#include "gtk/WindowFrame.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "gtk/CallbackGuard.h"

namespace velmora::platform {

namespace {

constexpr const char *StateKey = "velmora-outer-geometry";

// What lies around the client area: the frame, inside the outer edge, and
// (client-side decorations on Wayland) GTK's shadow margin outside it, as the
// sums of both sides.
struct TDecoration {
  GtkBorder Frame{0, 0, 0, 0};
  int MarginWidth = 0;
  int MarginHeight = 0;

  bool operator==(const TDecoration &other) const {
    return Frame.left == other.Frame.left && Frame.right == other.Frame.right && Frame.top == other.Frame.top &&
           Frame.bottom == other.Frame.bottom && MarginWidth == other.MarginWidth && MarginHeight == other.MarginHeight;
  }
};

// The outer geometry asked of one window: a size waiting for the frame to be
// known, and the limits, kept to follow the frame.
struct TOuterState {
  bool SizePending = false;
  int Width = 0;
  int Height = 0;
  bool HasLimits = false;
  TOuterLimits Limits;
  TDecoration LimitsFor;
};

bool IsDisplayType(GtkWindow *window, const char *typeName) {
  GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window));
  // By name: the back-end headers would bring in Xlib's macros.
  const GType type = g_type_from_name(typeName);
  return display != nullptr && type != 0 && g_type_is_a(G_OBJECT_TYPE(display), type) != FALSE;
}

// The window manager's own report, _NET_FRAME_EXTENTS: four 32-bit values
// (left, right, top, bottom) in device pixels, asked for by their size in
// bytes on the wire and handed out by GDK as C longs. Computing the frame
// from the frame's and the window's positions instead would race the window
// manager moving them.
GtkBorder X11FrameExtents(GtkWindow *window) {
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
    // GTK's sizes are logical pixels: at a scale of 2 each is two device
    // pixels wide, while the window manager draws its frame unscaled. The
    // two sides of a dimension are rounded together, so that the outer size
    // is the nearest one a whole logical client size gives.
    const long scale = std::max(1, gdk_window_get_scale_factor(gdkWindow));
    const auto logical = [scale](long first, long second, gint16 &a, gint16 &b) {
      first = std::clamp(first, 0L, 32767L);
      second = std::clamp(second, 0L, 32767L);
      const long total = (first + second + scale / 2) / scale;
      a = static_cast<gint16>(first / scale);
      b = static_cast<gint16>(total - first / scale);
    };
    logical(values[0], values[1], border.left, border.right);
    logical(values[2], values[3], border.top, border.bottom);
  }
  g_free(data);
  return border;
}

// GTK's own title bar is the window's internal child besides its content.
GtkWidget *TitleBar(GtkWindow *window) {
  struct TSearch {
    GtkWidget *Content;
    GtkWidget *Found;
  } search{gtk_bin_get_child(GTK_BIN(window)), nullptr};
  gtk_container_forall(
      GTK_CONTAINER(window),
      [](GtkWidget *widget, gpointer data) {
        auto *s = static_cast<TSearch *>(data);
        if (widget != s->Content && gtk_widget_get_visible(widget) != FALSE) {
          s->Found = widget;
        }
      },
      &search);
  return search.Found;
}

// With client-side decorations GTK's window is, from the outside in: the
// shadow margin, the title bar (part of what the compositor calls the
// window's geometry), the client area. All are known from GTK's allocation
// once the window is realized.
TDecoration WaylandDecoration(GtkWindow *window) {
  TDecoration decoration;
  GtkWidget *widget = GTK_WIDGET(window);
  if (gtk_widget_get_realized(widget) == FALSE ||
      gtk_style_context_has_class(gtk_widget_get_style_context(widget), GTK_STYLE_CLASS_CSD) == FALSE) {
    return decoration; // not yet known, or drawn by the compositor
  }
  GtkAllocation all;
  gtk_widget_get_allocation(widget, &all);
  int titleHeight = 0;
  if (GtkWidget *title = TitleBar(window)) {
    GtkAllocation titleAllocation;
    gtk_widget_get_allocation(title, &titleAllocation);
    titleHeight = titleAllocation.height;
  }
  int contentWidth = 0;
  int contentHeight = 0;
  GtkWidget *content = gtk_bin_get_child(GTK_BIN(window));
  GtkAllocation contentAllocation{0, 0, 0, 0};
  if (content != nullptr && gtk_widget_get_visible(content) != FALSE) {
    gtk_widget_get_allocation(content, &contentAllocation);
  }
  // A content not allocated yet (GTK's 1 × 1) says nothing.
  if (contentAllocation.width > 1 && contentAllocation.height > 1) {
    contentWidth = contentAllocation.width;
    contentHeight = contentAllocation.height;
  } else {
    gtk_window_get_size(window, &contentWidth, &contentHeight);
  }
  const int border = 2 * static_cast<int>(gtk_container_get_border_width(GTK_CONTAINER(window)));
  decoration.Frame.top = static_cast<gint16>(std::clamp(titleHeight, 0, 32767));
  decoration.MarginWidth = std::max(0, all.width - contentWidth - border);
  decoration.MarginHeight = std::max(0, all.height - titleHeight - contentHeight - border);
  return decoration;
}

TDecoration Decoration(GtkWindow *window) {
  if (IsDisplayType(window, "GdkWaylandDisplay")) {
    return WaylandDecoration(window);
  }
  TDecoration decoration;
  if (IsDisplayType(window, "GdkX11Display")) {
    decoration.Frame = X11FrameExtents(window);
  }
  return decoration;
}

// Whether the decoration is as it will stay: framed by the X11 window
// manager, or realized on Wayland (where a window without a title bar has
// none to wait for).
bool DecorationKnown(GtkWindow *window, const TDecoration &decoration) {
  const GtkBorder &frame = decoration.Frame;
  if (frame.left != 0 || frame.right != 0 || frame.top != 0 || frame.bottom != 0) {
    return true;
  }
  return IsDisplayType(window, "GdkWaylandDisplay") && gtk_widget_get_realized(GTK_WIDGET(window)) != FALSE;
}

// A window that cannot be resized keeps its default size (GTK fixes it
// there), so the default size follows every size set, whatever the window
// becomes later.
void ApplySize(GtkWindow *window, const TDecoration &decoration, int width, int height) {
  const GtkBorder &frame = decoration.Frame;
  const int clientWidth = std::max(1, width - frame.left - frame.right);
  const int clientHeight = std::max(1, height - frame.top - frame.bottom);
  gtk_window_set_default_size(window, clientWidth, clientHeight);
  gtk_window_resize(window, clientWidth, clientHeight);
}

// GTK's geometry hints are sizes of its whole window: the client area, plus
// on Wayland GTK's own title bar and shadow margin (which GDK takes off again
// before the compositor sees them). The outer limit less the frame is the
// client's; the title bar and the margin are then added back.
void ApplyLimits(GtkWindow *window, TOuterState &state, const TDecoration &decoration) {
  const TOuterLimits &limits = state.Limits;
  const GtkBorder &frame = decoration.Frame;
  const int frameWidth = frame.left + frame.right;
  const int frameHeight = frame.top + frame.bottom;
  const bool wayland = IsDisplayType(window, "GdkWaylandDisplay");
  const int extraWidth = decoration.MarginWidth + (wayland ? frameWidth : 0);
  const int extraHeight = decoration.MarginHeight + (wayland ? frameHeight : 0);
  GdkGeometry geometry{};
  int flags = 0;
  if (limits.MinWidth > 0 || limits.MinHeight > 0) {
    geometry.min_width = std::max(1, limits.MinWidth - frameWidth) + extraWidth;
    geometry.min_height = std::max(1, limits.MinHeight - frameHeight) + extraHeight;
    flags |= GDK_HINT_MIN_SIZE;
  }
  if (limits.MaxWidth > 0 || limits.MaxHeight > 0) {
    // Unlimited is the largest size X11 carries, as GDK itself uses it.
    geometry.max_width = (limits.MaxWidth > 0 ? std::max(1, limits.MaxWidth - frameWidth) : G_MAXSHORT) + extraWidth;
    geometry.max_height =
        (limits.MaxHeight > 0 ? std::max(1, limits.MaxHeight - frameHeight) : G_MAXSHORT) + extraHeight;
    flags |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(flags));
  state.LimitsFor = decoration;
}

// The frame may have become known or changed: a waiting size is set, and
// the limits follow.
void Recheck(GtkWindow *window, TOuterState &state) {
  const TDecoration decoration = Decoration(window);
  if (state.SizePending && DecorationKnown(window, decoration)) {
    state.SizePending = false;
    ApplySize(window, decoration, state.Width, state.Height);
  }
  if (state.HasLimits && !(decoration == state.LimitsFor)) {
    ApplyLimits(window, state, decoration);
  }
}

// The window's state, made with the handlers that keep it up to date. The
// handlers go with the window before the state does.
TOuterState &State(GtkWindow *window) {
  if (auto *state = static_cast<TOuterState *>(g_object_get_data(G_OBJECT(window), StateKey))) {
    return *state;
  }
  auto fresh = std::make_unique<TOuterState>();
  TOuterState *state = fresh.get();
  g_object_set_data_full(G_OBJECT(window), StateKey, fresh.release(),
                         [](gpointer data) { std::unique_ptr<TOuterState>(static_cast<TOuterState *>(data)); });
  gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect_after(window, "realize", G_CALLBACK(+[](GtkWidget *widget, gpointer data) noexcept {
                           Guarded([&] { Recheck(GTK_WINDOW(widget), *static_cast<TOuterState *>(data)); });
                         }),
                         state);
  g_signal_connect_after(window, "size-allocate",
                         G_CALLBACK(+[](GtkWidget *widget, GdkRectangle *, gpointer data) noexcept {
                           // GTK's own decoration changes with the window's
                           // state (a maximised window has no shadow).
                           Guarded([&] {
                             if (IsDisplayType(GTK_WINDOW(widget), "GdkWaylandDisplay")) {
                               Recheck(GTK_WINDOW(widget), *static_cast<TOuterState *>(data));
                             }
                           });
                         }),
                         state);
  g_signal_connect(window, "configure-event",
                   G_CALLBACK(+[](GtkWidget *widget, GdkEventConfigure *, gpointer data) noexcept -> gboolean {
                     Guarded([&] { Recheck(GTK_WINDOW(widget), *static_cast<TOuterState *>(data)); });
                     return FALSE;
                   }),
                   state);
  g_signal_connect(window, "property-notify-event",
                   G_CALLBACK(+[](GtkWidget *widget, GdkEventProperty *event, gpointer data) noexcept -> gboolean {
                     Guarded([&] {
                       if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) {
                         Recheck(GTK_WINDOW(widget), *static_cast<TOuterState *>(data));
                       }
                     });
                     return FALSE;
                   }),
                   state);
  return *state;
}

} // namespace

GtkBorder FrameExtents(GtkWindow *window) {
  return Decoration(window).Frame;
}

void GetOuterSize(GtkWindow *window, int &width, int &height) {
  const GtkBorder frame = FrameExtents(window);
  gtk_window_get_size(window, &width, &height);
  width += frame.left + frame.right;
  height += frame.top + frame.bottom;
}

void SetOuterSize(GtkWindow *window, std::optional<int> width, std::optional<int> height) {
  TOuterState &state = State(window);
  int outerWidth = 0, outerHeight = 0;
  if (state.SizePending) {
    outerWidth = state.Width;
    outerHeight = state.Height;
  } else {
    GetOuterSize(window, outerWidth, outerHeight);
  }
  outerWidth = width.value_or(outerWidth);
  outerHeight = height.value_or(outerHeight);
  const TDecoration decoration = Decoration(window);
  ApplySize(window, decoration, outerWidth, outerHeight);
  // Not framed yet: once it is, the size is set again with the frame known.
  // A window that is never framed keeps its size as set.
  state.SizePending = !DecorationKnown(window, decoration);
  state.Width = outerWidth;
  state.Height = outerHeight;
}

void SetOuterLimits(GtkWindow *window, const TOuterLimits &limits) {
  TOuterState &state = State(window);
  state.HasLimits = true;
  state.Limits = limits;
  ApplyLimits(window, state, Decoration(window));
}

bool IsWaylandWindow(GtkWindow *window) {
  return IsDisplayType(window, "GdkWaylandDisplay");
}

} // namespace velmora::platform
