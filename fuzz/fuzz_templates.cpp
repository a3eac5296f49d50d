// Arbitrary page and fragment bytes through template inclusion. The input is
// split at its first two "@@" into the page and two fragments, which become
// site/page.html, site/f1.html and site/f2.htm (and the same second fragment
// as site/f2.txt, which is never included) of a package made in memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "FuzzSitePackage.h"
#include "site/Templates.h"
#include "util/CodePages.h"

namespace {

using velmora::fuzz::Check;

constexpr std::string_view Separator = "@@";
constexpr std::size_t MaxGrowth = std::size_t{64} << 10;
constexpr std::size_t MaxWork = std::size_t{1} << 20;

std::string_view TakePart(std::string_view &input) {
  const std::size_t at = input.find(Separator);
  const std::string_view part = input.substr(0, at);
  input.remove_prefix(at == std::string_view::npos ? input.size() : at + Separator.size());
  return part;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace velmora;
  std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::string page(TakePart(input));
  const std::string first(TakePart(input));
  const std::string second(input);
  fuzz::TFuzzPackage package({
      {"site/page.html", page},
      {"site/f1.html", first},
      {"site/f2.htm", second},
      {"site/f2.txt", second},
  });

  TMemoryStream stream;
  package.Kit().ExtractToStream("site/page.html", &stream);
  Check(AsText(stream.Memory()) == page);
  const TTemplateIncluder includer(package.Kit(), "site", TTemplateLimits{64, MaxGrowth, MaxWork, 16});
  includer.IncludeTemplates("site/page.html", stream);

  const std::string_view result = AsText(stream.Memory());
  if (page.find("<!--template") == std::string::npos) {
    Check(result == page);
  }
  // Growth is bounded in bytes of UTF-8 text, and the result's text is at
  // least as long as its bytes.
  Check(TCodePages::AnsiToUtf8(result).size() <= TCodePages::AnsiToUtf8(page).size() + MaxGrowth);
  Check(stream.Position() == stream.Size());

  // With two fragments no chain is longer than two, so the runs end by
  // themselves: every directive left is refused, missing or a repeat.
  TMemoryStream again;
  package.Kit().ExtractToStream("site/page.html", &again);
  const TTemplateIncluder unbounded(package.Kit(), "site",
                                    TTemplateLimits{std::numeric_limits<int>::max(), MaxGrowth, MaxWork, 16});
  unbounded.IncludeTemplates("site/page.html", again);
  Check(AsText(again.Memory()) == result);
  return 0;
}
