#pragma once

// Outer geometry of top-level windows. The program's sizes and limits are
// outer ones: they include the frame around the client area (title bar and
// borders), while GTK sizes a window's client area. Who draws the frame
// depends on the display:
//
// - X11: the window manager, which reports it as _NET_FRAME_EXTENTS in device
//   pixels once it has framed the window;
// - Wayland with client-side decorations (most compositors): GTK itself, a
//   title bar inside the window; GTK's window then also carries a shadow
//   margin outside the outer edge, which the compositor does not count;
// - Wayland with server-side decorations (KDE): the compositor, which
//   reports nothing; the configured sizes then size the client area.
//
// A size or limit set before the frame is known is set again once it is
// (when the window is realized on Wayland, when it is framed on X11), and
// the limits follow the frame whenever it changes (maximised, tiled).

#include <optional>

#include <gtk/gtk.h>

namespace velmora::platform {

// What the frame adds to the client area on each side, in GTK's logical
// pixels; all 0 when nothing is known (no window manager, not framed yet, a
// window without a frame, server-side decorations on Wayland).
[[nodiscard]] GtkBorder FrameExtents(GtkWindow *window);

// Sets the outer width and/or height (a dimension left out keeps its current
// outer value).
void SetOuterSize(GtkWindow *window, std::optional<int> width, std::optional<int> height);
// The outer size: the client size plus the frame.
void GetOuterSize(GtkWindow *window, int &width, int &height);

// Outer size limits; 0 (or less) leaves a limit out.
struct TOuterLimits {
  int MinWidth = 0;
  int MaxWidth = 0;
  int MinHeight = 0;
  int MaxHeight = 0;
};
// Sets the window's size limits as outer sizes. A minimum without its other
// dimension is 1; a maximum without its other dimension is unlimited.
void SetOuterLimits(GtkWindow *window, const TOuterLimits &limits);

// Whether the window is on a Wayland display, where the compositor alone
// places windows and decides their stacking.
[[nodiscard]] bool IsWaylandWindow(GtkWindow *window);

} // namespace velmora::platform
