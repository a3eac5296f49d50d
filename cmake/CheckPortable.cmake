# Fails when a file of the portable core includes a header of the desktop
# stack: GTK, GDK, GLib, GObject, GIO, WebKit and its JavaScriptCore,
# GStreamer, libsoup, Pango, Cairo, ATK, HarfBuzz, X11, XCB, Wayland or EGL.
# The names are matched up to a "/", "." or "-", so <glib-object.h>,
# <gdk-pixbuf/...>, <gio/gunixfdlist.h> and <webkit2/webkit2.h> are all caught.
set(denied
  gtk gdk gdkx glib gmodule gio gobject
  webkit webkit2 webkitdom jsc JavaScriptCore
  gst libsoup pango cairo atk harfbuzz
  X11 xcb wayland EGL epoxy)
list(JOIN denied "|" denied)
file(GLOB_RECURSE files ${CORE_DIR}/*.h ${CORE_DIR}/*.cpp)
foreach(f IN LISTS files)
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${denied})[/.-]")
  if(lines)
    message(SEND_ERROR "${f} includes a platform header: ${lines}")
  endif()
endforeach()
