#pragma once

// The app's own icon: AppIcon names a PNG or SVG picture of the package
// (inside the site's root folder). It becomes the icon of every window of the
// app, the main window and the pop-ups, and the picture of its notification
// icon; without it they keep the runtime's.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace velmora::app {

// Reads AppIcon from the site package and makes it the windows' default
// icon. A missing or unreadable picture is reported on standard error and
// the runtime's own icon stays. Whether an icon was set.
bool LoadAppIcon();

// Gives the windows that exist now (the main window sets an icon of its own
// when it is made) the app's icon, when one was loaded.
void ApplyAppIconToWindows();

// The picture LoadAppIcon loaded, or null (the runtime's icon is used).
[[nodiscard]] GdkPixbuf *AppIconPicture() noexcept;

} // namespace velmora::app
