# Fails when a file of the portable core includes a GTK, GLib, GIO, WebKit or
# GStreamer header.
file(GLOB_RECURSE files ${CORE_DIR}/*.h ${CORE_DIR}/*.cpp)
foreach(f IN LISTS files)
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](gtk|gdk|glib|gio|gobject|webkit|webkit2|gst|libsoup|pango|cairo)[/.-]")
  if(lines)
    message(SEND_ERROR "${f} includes a platform header: ${lines}")
  endif()
endforeach()
