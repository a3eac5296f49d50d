/*
 * Reads the AppIcon setting, takes the named picture out of the site package, decodes it, shrinks
 * it to fit 256 pixels if needed, and keeps it in a static that lives for the whole run. It then
 * becomes GTK's default icon for windows made from then on. AppIconPicture and
 * ApplyAppIconToWindows only read that static, so they see null until LoadAppIcon has succeeded.
 */
#include "AppIcon.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "EventTrace.h"
#include "gtk/GObjectPtr.h"
#include "site/AppConfig.h"
#include "site/ExeHtmlSite.h"
#include "util/Stream.h"

namespace velmora::app {

namespace {

// Built on first call; a later successful load replaces the held pixbuf through reset.
platform::TGObjectPtr<GdkPixbuf> &Icon() {
  static platform::TGObjectPtr<GdkPixbuf> icon;
  return icon;
}

void Report(const std::string &text) {
  std::fprintf(stderr, "velmora: %s; the windows keep the runtime's icon\n", text.c_str());
}

} // namespace

bool LoadAppIcon() {
  const TAppConfig config(ExeHtmlSite->IniFile());
  const std::string icon = config.AppIcon();
  if (icon.empty()) {
    return false;
  }
  const std::string path = config.RootDirName() + "/" + icon;
  // A negative index means the package has no such entry.
  if (ExeHtmlSite->ZipFile().FindFile(path) < 0) {
    Report("AppIcon names '" + path + "', which the package does not hold");
    return false;
  }
  TMemoryStream bytes;
  ExeHtmlSite->ZipFile().ExtractToStream(path, &bytes);
  const auto data = bytes.Memory();
  // The loader tells the format from the bytes (PNG, or SVG through librsvg).
  platform::TGObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError *error = nullptr;
  const bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar *>(data.data()), data.size(),
                                            &error) != FALSE &&
                    gdk_pixbuf_loader_close(loader.get(), &error) != FALSE;
  if (!read) {
    Report("AppIcon '" + path + "' cannot be read as a picture: " + (error != nullptr ? error->message : "?"));
    g_clear_error(&error);
    // When the write failed, the short-circuit skipped the close, so the loader is closed here
    // with its errors ignored.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return false;
  }
  // This pixbuf belongs to the loader, so it is either referenced or copied below before the
  // loader goes away.
  GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) {
    Report("AppIcon '" + path + "' holds no picture");
    return false;
  }
  // An SVG comes at its own size; window icons are wanted up to 256 pixels.
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width > 256 || height > 256) {
    // Example: 1024x512 gives a scale of 0.25 and a 256x128 icon; for 5000x10 the height 0.512
    // becomes 0, and max raises it to 1.
    const double scale = 256.0 / std::max(width, height);
    Icon().reset(gdk_pixbuf_scale_simple(pixbuf, std::max(1, static_cast<int>(width * scale)),
                                         std::max(1, static_cast<int>(height * scale)), GDK_INTERP_BILINEAR));
  } else {
    Icon().reset(GDK_PIXBUF(g_object_ref(pixbuf)));
  }
  gtk_window_set_default_icon(Icon().get());
  Trace("icon", path + " " + std::to_string(gdk_pixbuf_get_width(Icon().get())) + "x" +
                    std::to_string(gdk_pixbuf_get_height(Icon().get())));
  return true;
}

GdkPixbuf *AppIconPicture() noexcept {
  return Icon().get();
}

void ApplyAppIconToWindows() {
  if (!Icon()) {
    return;
  }
  // The list holds no references of its own, so only the list itself is freed afterwards.
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *item = toplevels; item != nullptr; item = item->next) {
    gtk_window_set_icon(GTK_WINDOW(item->data), Icon().get());
  }
  g_list_free(toplevels);
}

} // namespace velmora::app
