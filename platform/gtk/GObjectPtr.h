#pragma once

// Owning handles for GObject and GLib values, so that no path that can throw
// leaks a reference. One family: TGHandle<T, Release> holds a T* and gives
// it back with Release (its unref or free function) when it goes; the names
// below are its uses.

#include <memory>
#include <utility>

#include <glib-object.h>
#include <glib.h>

namespace velmora::platform {

// Calls Release on a pointer that is not null.
template <auto Release> struct TGRelease {
  template <typename T> void operator()(T *p) const noexcept {
    if (p != nullptr) {
      Release(p);
    }
  }
};

// Holds one reference to (or the only copy of) a GLib value; takes over a
// reference the caller owns.
template <typename T, auto Release> using TGHandle = std::unique_ptr<T, TGRelease<Release>>;

using TGObjectUnref = TGRelease<&g_object_unref>;

// Holds one reference to a GObject.
template <typename T> using TGObjectPtr = std::unique_ptr<T, TGObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T> TGObjectPtr<T> AdoptGObject(T *object) noexcept {
  return TGObjectPtr<T>(object);
}

// Adds a reference of its own (for "transfer none" results that must be kept).
template <typename T> TGObjectPtr<T> RetainGObject(T *object) noexcept {
  if (object != nullptr) {
    g_object_ref(object);
  }
  return TGObjectPtr<T>(object);
}

using TGFree = TGRelease<&g_free>;
// A string allocated by GLib.
using TGCharPtr = std::unique_ptr<gchar, TGFree>;

// A GError, freed with the handle; pass Out() to a GLib call.
class TGError {
public:
  GError **Out() noexcept { return &FError; }
  [[nodiscard]] explicit operator bool() const noexcept { return FError != nullptr; }
  [[nodiscard]] const char *Message() const noexcept { return FError != nullptr ? FError->message : ""; }
  [[nodiscard]] GError *Get() const noexcept { return FError; }
  TGError() = default;
  TGError(const TGError &) = delete;
  TGError &operator=(const TGError &) = delete;
  ~TGError() {
    if (FError != nullptr) {
      g_error_free(FError);
    }
  }

private:
  GError *FError = nullptr;
};

using TGBytesPtr = TGHandle<GBytes, &g_bytes_unref>;
using TGUriPtr = TGHandle<GUri, &g_uri_unref>;
using TGVariantPtr = TGHandle<GVariant, &g_variant_unref>;
using TGMainLoopPtr = TGHandle<GMainLoop, &g_main_loop_unref>;
using TGMainContextPtr = TGHandle<GMainContext, &g_main_context_unref>;
using TGSourcePtr = TGHandle<GSource, &g_source_unref>;
// A list that GLib allocated, its items not owned (g_list_free).
using TGListPtr = TGHandle<GList, &g_list_free>;

} // namespace velmora::platform
