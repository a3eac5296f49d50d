// Arbitrary request texts against a small site package: percent-decoding,
// trimming, lookup, folders, extraction, template inclusion and the
// standards-mode declaration. Every request gets an answer with a status;
// answers of entries other than pages are the entry's bytes exactly, read in
// any piece size; pages need no second declaration; byte ranges of any field
// lie inside the answer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSitePackage.h"
#include "protocol/ProtocolAnswer.h"
#include "site/ContentTypes.h"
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
      {"site/about/index.html", "<!DOCTYPE html><p>about</p>"},
      {"site/old/index.htm", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"},
      {"site/gr\xC3\xBC\xC3\x9F"
       "e.txt",
       "gruesse"},
      {"site/big.bin", std::string(5000, 'b') + std::string(5000, 'c')},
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

  Check(stream != nullptr);
  auto *answer = dynamic_cast<protocol::TProtocolAnswer *>(stream.get());
  Check(answer != nullptr);
  const int index = Package().Kit().FindFile(path);
  const int status = answer->Status();
  Check(status == protocol::HttpOk || status == protocol::HttpMovedPermanently || status == protocol::HttpNotFound);
  Check(index < 0 || status == protocol::HttpOk);
  if (answer->Status() == protocol::HttpMovedPermanently) {
    const auto location = answer->Header("Location");
    Check(location.has_value() && location->substr(0, location->find_first_of("?#")).ends_with('/'));
  }

  // The whole answer, in pieces of a size the input chooses.
  const std::size_t piece = 1 + (size % 13) * 97;
  std::vector<std::byte> buffer(piece);
  std::string bytes;
  answer->SetPosition(0);
  for (std::size_t n = answer->Read(buffer); n > 0; n = answer->Read(buffer)) {
    bytes.append(reinterpret_cast<const char *>(buffer.data()), n);
  }
  Check(static_cast<std::int64_t>(bytes.size()) == answer->Size());
  if (answer->Status() == protocol::HttpOk && index >= 0 && KnownContentType(path) != "text/html") {
    Check(bytes == Entries()[static_cast<std::size_t>(index)].second);
  }
  if (KnownContentType(path) == "text/html" && answer->Status() == protocol::HttpOk) {
    std::string again = bytes;
    Check(!MakeStandardsPage(again));
  }

  // The input as a Range field of this answer, and as a page of its own.
  const protocol::TByteRange range = protocol::ResolveByteRange(request, answer->Size());
  if (range.Kind == protocol::TByteRange::TKind::Satisfiable) {
    Check(range.First >= 0 && range.First <= range.Last && range.Last < answer->Size());
    answer->SetPosition(range.First);
    std::string window(static_cast<std::size_t>(range.Length()), '\0');
    Check(answer->Read(std::as_writable_bytes(std::span(window))) == window.size());
    Check(window == bytes.substr(static_cast<std::size_t>(range.First), window.size()));
  }
  std::string page(request);
  if (MakeStandardsPage(page)) {
    Check(!MakeStandardsPage(page));
  }
  return 0;
}
