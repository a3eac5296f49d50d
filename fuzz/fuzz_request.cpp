// Arbitrary request texts against a small site package: percent-decoding,
// trimming, lookup, extraction and template inclusion. Answers other than
// pages must be the entry's bytes exactly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSitePackage.h"
#include "site/SiteRequest.h"

namespace {

using velmora::fuzz::Check;

const velmora::fuzz::TFuzzEntries &Entries() {
  static const velmora::fuzz::TFuzzEntries entries = {
      {"site/index.html", "<html><!--template:parts/head.html--><p>index</p><!--template:missing.html--></html>"},
      {"site/parts/head.html", "<h1>head</h1><!--template:parts/menu.htm-->"},
      {"site/parts/menu.htm", "<ul>menu</ul>"},
      {"site/self.html", "S<!--template:self.html-->"},
      {"site/twice.html", "<!--template:twice.html--><!--template:twice.html-->"},
      {"site/index.HTM", "<!--template:parts/head.html-->"},
      {"site/notes.txt", "<!--template:parts/head.html-->"},
      {"site/a b.html", "a b"},
      {"site/a", "A"},
      {"site/dir/", ""},
      {"site/caf\xC3\xA9.html", "caf\xE9"},
      {"site/logo.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\r", 12)},
  };
  return entries;
}

velmora::fuzz::TFuzzPackage &Package() {
  static velmora::fuzz::TFuzzPackage package(Entries());
  return package;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace velmora;
  static fuzz::TSilentMessageBoxes boxes;
  static const bool installed = (SetMessageBoxes(&boxes), true);
  (void)installed;
  const std::string_view request(reinterpret_cast<const char *>(data), size);
  const TSiteRequestHandler handler(Package().Kit(), "site", "Fuzz",
                                    TTemplateLimits{64, std::size_t{64} << 10, std::size_t{1} << 20});
  const std::string path = TSiteRequestHandler::RequestToPackagePath(request);
  std::unique_ptr<TStream> stream;
  handler.HandleProtocolRequest(request, stream);

  const int index = Package().Kit().FindFile(path);
  Check((stream != nullptr) == (index >= 0));
  if (stream == nullptr) {
    return 0;
  }
  const auto *memory = dynamic_cast<const TMemoryStream *>(stream.get());
  Check(memory != nullptr);
  if (!IsTemplatePage(path)) {
    Check(AsText(memory->Memory()) == Entries()[static_cast<std::size_t>(index)].second);
  }
  return 0;
}
