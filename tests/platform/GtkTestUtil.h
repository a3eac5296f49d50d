#pragma once

// Helpers of the GTK window tests: steps run one after the other from the main
// loop (also from inside a nested modal loop), toplevel lookup, and reading
// back what a window draws.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "gtk/GObjectPtr.h"

namespace velmora::testing {

// Runs its steps from the default main context, one per interval, while
// whatever the test starts next (a modal prompt, a message box) runs its own
// loop. A step may return false to be tried again at the next tick (waiting
// for a window to appear). After the last step, or when the bound passes, the
// on-timeout action runs (it ends the modal loop so that a broken case fails
// instead of hanging the run).
class TScriptedSteps {
public:
  using TStep = std::function<bool()>;

  TScriptedSteps(std::vector<TStep> steps, std::function<void()> onBound,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(20),
                 std::chrono::seconds bound = std::chrono::seconds(15))
      : FSteps(std::move(steps)), FOnBound(std::move(onBound)), FDeadline(std::chrono::steady_clock::now() + bound) {
    FSource = g_timeout_add(static_cast<guint>(interval.count()), &TScriptedSteps::Tick, this);
  }
  TScriptedSteps(const TScriptedSteps &) = delete;
  TScriptedSteps &operator=(const TScriptedSteps &) = delete;
  ~TScriptedSteps() {
    if (FSource != 0) {
      g_source_remove(FSource);
    }
  }
  [[nodiscard]] bool Finished() const noexcept { return FNext >= FSteps.size(); }
  [[nodiscard]] bool TimedOut() const noexcept { return FTimedOut; }

private:
  static gboolean Tick(gpointer data) {
    auto *self = static_cast<TScriptedSteps *>(data);
    if (std::chrono::steady_clock::now() > self->FDeadline) {
      self->FTimedOut = true;
      self->FSource = 0;
      if (self->FOnBound) {
        self->FOnBound();
      }
      return G_SOURCE_REMOVE;
    }
    if (self->FNext < self->FSteps.size() && self->FSteps[self->FNext]()) {
      ++self->FNext;
    }
    return G_SOURCE_CONTINUE;
  }

  std::vector<TStep> FSteps;
  std::function<void()> FOnBound;
  std::chrono::steady_clock::time_point FDeadline;
  std::size_t FNext = 0;
  bool FTimedOut = false;
  guint FSource = 0;
};

// The first visible toplevel window that satisfies match, or nullptr.
template <typename TMatch> GtkWindow *FindToplevel(TMatch match) {
  GList *toplevels = gtk_window_list_toplevels();
  GtkWindow *found = nullptr;
  for (GList *item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    auto *window = static_cast<GtkWindow *>(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE && match(window)) {
      found = window;
    }
  }
  g_list_free(toplevels);
  return found;
}

// What widget draws (a realized offscreen window, or a widget inside one), as
// an RGB picture of its allocation.
inline platform::TGObjectPtr<GdkPixbuf> RenderWidget(GtkWidget *widget) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t *cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  auto pixbuf = platform::AdoptGObject(gdk_pixbuf_get_from_surface(surface, 0, 0, width, height));
  cairo_surface_destroy(surface);
  return pixbuf;
}

// The pixel at (x, y) as 0xRRGGBB.
inline std::uint32_t PixelAt(GdkPixbuf *pixbuf, int x, int y) {
  const guchar *p = gdk_pixbuf_get_pixels(pixbuf) + static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                    static_cast<std::ptrdiff_t>(x) * gdk_pixbuf_get_n_channels(pixbuf);
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
}

} // namespace velmora::testing
