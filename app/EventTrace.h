#pragma once

// Events of the runtime for observers outside the process (the end-to-end
// tests). With the environment variable VELMORA_TRACE set to 1, each event is
// one line on standard error:
//
//   velmora-trace: shown <caption>       the main window is on screen
//   velmora-trace: loaded <url>          the main window's page has loaded
//   velmora-trace: request <text>        a "vel:" URL is asked of the package
//                                        (the text after the scheme's colon)
//   velmora-trace: box <title>|<text>    a message box is shown
//   velmora-trace: dialog <title>|<text> a page's alert, confirm or prompt
//                                        is shown
//   velmora-trace: closed                the main window has closed
//   velmora-trace: tray <host>           where the notification icon is shown:
//                                        status-notifier, xembed or none
//   velmora-trace: wayland <what>        the compositor decides this, not the
//                                        program: placement (centring, pop-up
//                                        positions), on-top (AppWindowOrder)
//   velmora-trace: popup <n> shown <caption>
//   velmora-trace: popup <n> loaded <url>
//   velmora-trace: popup <n> closed      a window that a page opened; n counts
//                                        them from 1 in the order they open
//   velmora-trace: popup <n> released    the closed window, its view and page
//                                        are gone
//   velmora-trace: storage <folder>      where the pages' web data is kept
//   velmora-trace: call <name>           a page calls a host function (the
//                                        name only: arguments may be private)
//   velmora-trace: sound sink <sink> [(VELMORA_AUDIO_SINK)|(fake: <sink> did not start)]
//                                        the audio sink of the first sound
//                                        that plays: the default, the one the
//                                        variable chose, or the fake one when
//                                        that did not start (no sound device)
//
// Without the variable nothing is written.

#include <string_view>

namespace velmora::app {

inline constexpr const char *TraceVariable = "VELMORA_TRACE";

[[nodiscard]] bool TraceEnabled() noexcept;
void Trace(std::string_view event, std::string_view detail = {}) noexcept;

} // namespace velmora::app
