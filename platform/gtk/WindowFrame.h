#pragma once

// Outer geometry of top-level windows. The program's sizes and positions
// include the frame that the window manager draws around a window (title bar
// and borders), while GTK sizes a window's client area. The frame is known
// only once the window manager has framed the window; a size set before that
// is set again then.

#include <optional>

#include <gtk/gtk.h>

namespace velmora::platform {

// What the frame adds on each side, as the window manager reports it
// (_NET_FRAME_EXTENTS); all 0 when it reports nothing (no window manager,
// not framed yet, a window without a frame, a display other than X11).
[[nodiscard]] GtkBorder FrameExtents(GtkWindow *window);

// Sets the outer width and/or height (a dimension left out keeps its current
// outer value).
void SetOuterSize(GtkWindow *window, std::optional<int> width, std::optional<int> height);
// The outer size: the client size plus the frame.
void GetOuterSize(GtkWindow *window, int &width, int &height);

} // namespace velmora::platform
