#pragma once

// Owning handles for GObject and GLib values, so that no path that can throw
// leaks a reference.

#include <memory>
#include <utility>

#include <glib-object.h>
#include <glib.h>

namespace velmora::platform {

struct TGObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};

// Holds one reference to a GObject.
template <typename T> using TGObjectPtr = std::unique_ptr<T, TGObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T> TGObjectPtr<T> AdoptGObject(T *object) noexcept { return TGObjectPtr<T>(object); }

// Adds a reference of its own (for "transfer none" results that must be kept).
template <typename T> TGObjectPtr<T> RetainGObject(T *object) noexcept {
  if (object != nullptr) {
    g_object_ref(object);
  }
  return TGObjectPtr<T>(object);
}

struct TGFree {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
// A string allocated by GLib.
using TGCharPtr = std::unique_ptr<gchar, TGFree>;

struct TGErrorFree {
  void operator()(GError *e) const noexcept {
    if (e != nullptr) {
      g_error_free(e);
    }
  }
};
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

struct TGBytesUnref {
  void operator()(GBytes *b) const noexcept {
    if (b != nullptr) {
      g_bytes_unref(b);
    }
  }
};
using TGBytesPtr = std::unique_ptr<GBytes, TGBytesUnref>;

} // namespace velmora::platform
