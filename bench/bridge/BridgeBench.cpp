// The cost of one host call from a page: window.external.appParamCount()
// against a bare synchronous request to the host scheme with the same answer,
// measured in the same page, in alternating rounds. Needs a display: run it
// through bench/bridge.sh.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtk/gtk.h>

#include "bridge/BrowserJs.h"
#include "platform/BrowserTestHost.h"

namespace {

// Time per call, measured over rounds of Batch calls each (a batch is long
// enough for the page's clock, whose resolution may be coarse), median of
// the rounds; warm-up calls first.
constexpr const char *Measure = R"JS((function () {
  var external = window.external;
  function bridgeCall() { return external.appParamCount(); }
  function bareCall() {
    var request = new XMLHttpRequest();
    request.open('GET', 'velhost://bridge/call?7&%5B%5D', false);
    request.send();
    return JSON.parse(request.responseText).value;
  }
  var Batch = 50, Rounds = 20;
  for (var i = 0; i < Batch; i++) { bridgeCall(); bareCall(); }
  if (bridgeCall() !== '0' || bareCall() !== '0') { return 'wrong answers'; }
  var bridge = [], bare = [];
  for (var r = 0; r < Rounds; r++) {
    var t = performance.now();
    for (var i = 0; i < Batch; i++) { bridgeCall(); }
    bridge.push((performance.now() - t) / Batch);
    t = performance.now();
    for (var i = 0; i < Batch; i++) { bareCall(); }
    bare.push((performance.now() - t) / Batch);
  }
  function median(values) {
    values = values.slice().sort(function (a, b) { return a - b; });
    var m = values.length >> 1;
    return values.length % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
  }
  return [Batch * Rounds, median(bridge), median(bare)].join(' ');
})())JS";

} // namespace

int main() {
  using namespace velmora;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bridge benchmark: no display (run it through bench/bridge.sh)\n");
    return 1;
  }
  bridge::SetCommandLine({std::filesystem::read_symlink("/proc/self/exe").string()});
  testing::TVelPages pages;
  pages.Pages["site/bench.html"] = "<html><body>bench</body></html>";
  testing::TTestMainForm main("Bridge benchmark");
  platform::TBrowserForm &form = main.CreateBrowser();
  if (!testing::LoadAndWait(*form.WebBrowser, "vel://site/bench.html")) {
    std::fprintf(stderr, "bridge benchmark: the page did not load\n");
    return 1;
  }
  const std::string result = testing::Eval(form.WebBrowser->View(), Measure, std::chrono::minutes(5));
  int calls = 0;
  double bridgeMs = 0, bareMs = 0;
  if (std::sscanf(result.c_str(), "%d %lf %lf", &calls, &bridgeMs, &bareMs) != 3 || bareMs <= 0) {
    std::fprintf(stderr, "bridge benchmark: %s\n", result.c_str());
    return 1;
  }
  std::printf("script bridge, %d calls each, median per call over rounds of 50:\n", calls);
  std::printf("  window.external.appParamCount()        %.3f ms\n", bridgeMs);
  std::printf("  bare synchronous request to velhost:   %.3f ms\n", bareMs);
  std::printf("  ratio                                  %.2f\n", bridgeMs / bareMs);
  return 0;
}
