#pragma once

// The scripts and the style sheet that the browser control puts into every
// frame before the page's own scripts run.

#include <string>

namespace velmora::platform {

// The scheme of the host's requests from window.external; requests go to the
// host "bridge" of it (see bridge/BridgeWire.h).
inline constexpr const char *HostScheme = "velhost";
inline constexpr const char *HostBridgeUrl = "velhost://bridge";

// window.external for documents of our own package's origin (pages of the
// "vel" scheme and the about:blank windows and frames that such a page fills
// itself; every other document is left alone), and the routing of window.close() in their top-level
// frame. See ExternalScript.cpp for how a name becomes a host call.
[[nodiscard]] const std::string &ExternalScriptSource();

// The script world of the host's own scripts and message handlers. Pages run
// in the main world and can neither see nor post to what lives here.
inline constexpr const char *HostScriptWorld = "velmora-host";

// Watches every frame for uncaught errors and unhandled promise rejections;
// runs in HostScriptWorld. With report false they are only kept from the
// console (the page runs on); with report true each one is posted to the
// message handler ScriptErrorHandlerName of that world as {message, url, line,
// column, origin}, origin being the reporting document's own.
[[nodiscard]] std::string ScriptErrorScriptSource(bool report);
inline constexpr const char *ScriptErrorHandlerName = "velmoraScriptError";

// Page text cannot be selected; form fields and editable content can.
[[nodiscard]] const char *NoTextSelectionStyleSheet() noexcept;

} // namespace velmora::platform
