#pragma once

// The system's own URL-moniker session, seen through this layer's
// IInternetSession. Installed with SetInternetSession, it makes the scheme
// registry register its names with urlmon itself, so that the system's URL
// monikers (and the browser control built on them) route every URL of a
// registered scheme to our protocol objects. Windows builds only.
//
// For each registration the system receives a class factory of its own kind.
// It makes one system protocol object per request (aggregated, as urlmon asks
// for them) around one protocol object of this layer, and translates between
// the two: the URL to UTF-8 for Start, our sink's reports back to the system's
// sink, Read and the rest passed through. Before the data is announced it
// reports the answer's media type; to a blocking bind (one without
// BINDF_ASYNCHRONOUS) it also reports a cache file holding the whole answer,
// which is where such a bind reads a larger answer from.

#ifdef _WIN32

#include <cstddef>

#include "protocol/UrlMon.h"

namespace velmora::protocol {

// The session of the calling process, or empty with the system's result code
// in hr. COM must be initialized on the calling thread; the requests of the
// scheme then arrive on the apartment thread that binds them.
[[nodiscard]] TComPtr<IInternetSession> MakeSystemInternetSession(HRESULT *hr = nullptr) noexcept;

// Cache files that a blocking bind still held open when its request ended;
// they are deleted as soon as they can be, at the latest when the session's
// last registration goes.
[[nodiscard]] std::size_t PendingSystemCacheFiles() noexcept;

} // namespace velmora::protocol

#endif
