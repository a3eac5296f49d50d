#pragma once

// The browser emulation setting. Start-up calls Initialize before any browser
// control exists and shutdown calls Uninitialize at the very end.

#ifdef _WIN32
#include "util/RegistryWin32.h"
#include "util/WinPaths.h"
#endif

namespace velmora::bridge {

class TIEBrowserFix {
public:
  TIEBrowserFix() = delete;

  static void Initialize();
  static void Uninitialize() noexcept;
};

#ifdef _WIN32
// The running executable's file name is listed under the engine's feature
// control key for the run (util/RegistryWin32.h).
inline void TIEBrowserFix::Initialize() {
  WriteBrowserEmulation(WindowsExecutablePath());
}
inline void TIEBrowserFix::Uninitialize() noexcept {
  RemoveBrowserEmulation(WindowsExecutablePath());
}
#else
// WebKitGTK always renders in its current standards mode and reads no
// per-program setting, so there is nothing to write or remove.
inline void TIEBrowserFix::Initialize() {}
inline void TIEBrowserFix::Uninitialize() noexcept {}
#endif

} // namespace velmora::bridge
