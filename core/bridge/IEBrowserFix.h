#pragma once

// The browser emulation setting. Start-up calls Initialize before any browser
// control exists and shutdown calls Uninitialize at the very end.

namespace velmora::bridge {

class TIEBrowserFix {
public:
  TIEBrowserFix() = delete;

  // WebKitGTK always renders in its current standards mode and reads no
  // per-program setting, so there is nothing to write or remove.
  static void Initialize() noexcept {}
  static void Uninitialize() noexcept {}
};

} // namespace velmora::bridge
