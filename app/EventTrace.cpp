#include "EventTrace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtk/CallbackGuard.h"

namespace velmora::app {

bool TraceEnabled() noexcept {
  static const bool enabled = [] {
    const char *value = std::getenv(TraceVariable);
    return value != nullptr && std::string_view(value) == "1";
  }();
  return enabled;
}

void Trace(std::string_view event, std::string_view detail) noexcept {
  if (!TraceEnabled()) {
    return;
  }
  // One write per line, so lines of the program and its helpers never mix.
  platform::Unobtrusive([&] {
    std::string line = "velmora-trace: ";
    line.append(event);
    if (!detail.empty()) {
      line += ' ';
      line.append(detail);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
}

} // namespace velmora::app
