#pragma once

// An owning handle for a main-loop source (a timeout, an idle call) that the
// code which adds it holds: when the handle goes, or is given another
// source, the source is removed from its context, so that its callback never
// runs for an object that is gone. One of the TGHandle family.

#include <glib.h>

#include "gtk/GObjectPtr.h"

namespace velmora::platform {

// Removes the source from its context (nothing when it has ended already)
// and gives back the handle's reference.
inline void DestroySource(GSource *source) noexcept {
  g_source_destroy(source);
  g_source_unref(source);
}

using TGSourceHandle = TGHandle<GSource, &DestroySource>;

// g_timeout_add, with the source held by the handle returned.
[[nodiscard]] inline TGSourceHandle AddTimeout(guint milliseconds, GSourceFunc callback, gpointer data) {
  TGSourceHandle source(g_timeout_source_new(milliseconds));
  g_source_set_callback(source.get(), callback, data, nullptr);
  g_source_attach(source.get(), nullptr);
  return source;
}

// g_idle_add_full without a destroy function, with the source held by the
// handle returned.
[[nodiscard]] inline TGSourceHandle AddIdle(gint priority, GSourceFunc callback, gpointer data) {
  TGSourceHandle source(g_idle_source_new());
  g_source_set_priority(source.get(), priority);
  g_source_set_callback(source.get(), callback, data, nullptr);
  g_source_attach(source.get(), nullptr);
  return source;
}

// Whether the source is still to run (it has not ended or been removed).
[[nodiscard]] inline bool SourcePending(const TGSourceHandle &source) noexcept {
  return source && g_source_is_destroyed(source.get()) == FALSE;
}

} // namespace velmora::platform
