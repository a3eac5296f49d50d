// Arbitrary bytes through the text operations on the road of a request, with
// their invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "site/SiteRequest.h"
#include "util/StrUtils.h"
#include "util/Unicode.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// True when every character of text is at most U+00FF: the characters that
// a percent escape can give back.
bool IsLatin1Text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (velmora::NextUtf8Char(text, pos) > 0xFF) {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using velmora::TStrUtils;
  const std::string_view input(reinterpret_cast<const char *>(data), size);

  const std::string decoded = TStrUtils::UrlDecode(input);
  const std::string trimmed = TStrUtils::RemoveSideSlashes(decoded);
  Check(trimmed.empty() || (trimmed.front() != '/' && trimmed.back() != '/'));
  const std::string path = TStrUtils::RemoveQueryFromUri(trimmed);
  Check(path.find_first_of("?#") == std::string::npos);
  Check(trimmed.compare(0, path.size(), path) == 0);

  // Request paths: escapes that form UTF-8 decode as UTF-8, others one
  // character each; text without escapes decodes as before.
  const std::string requestPath = velmora::TSiteRequestHandler::RequestToPackagePath(input);
  if (velmora::IsStrictUtf8(input)) {
    Check(velmora::IsStrictUtf8(requestPath));
  }
  if (input.find('%') == std::string_view::npos) {
    Check(requestPath == path);
  }

  // Splitting and joining again gives the text back, for any separator.
  const std::string_view separator = input.substr(0, size % 4);
  const auto parts = TStrUtils::ExplodeStrings(separator, input);
  Check(!parts.empty());
  if (!separator.empty()) {
    Check(TStrUtils::ImplodeStrings(separator, parts) == input);
  } else {
    Check(parts.size() == 1 && parts[0] == input);
  }

  const std::string encoded = TStrUtils::UrlEncode(input);
  Check(encoded.find_first_not_of("%-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz") ==
        std::string::npos);
  if (velmora::IsStrictUtf8(input) && IsLatin1Text(input)) {
    Check(TStrUtils::UrlDecode(encoded) == input);
  }
  return 0;
}
