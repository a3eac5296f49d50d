// Arbitrary page and fragment bytes through template inclusion. The input is
// split at its first two "@@" into the page and two fragments, which become
// site/page.html, site/f1.html and site/f2.htm (and the same second fragment
// as site/f2.txt, which is never included) of a package made in memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSitePackage.h"
#include "site/Templates.h"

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
  const TTemplateIncluder includer(package.Kit(), "site", TTemplateLimits{64, MaxGrowth, MaxWork});
  includer.IncludeTemplates("site/page.html", stream);

  const std::string_view result = AsText(stream.Memory());
  if (page.find("<!--template") == std::string::npos) {
    Check(result == page);
  }
  Check(result.size() <= page.size() + MaxGrowth);
  Check(stream.Position() == stream.Size());
  return 0;
}
