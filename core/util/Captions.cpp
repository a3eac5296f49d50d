#include "util/Captions.h"

#include "util/Unicode.h"

namespace velmora {

namespace {

constexpr std::string_view Ellipsis = "\xE2\x80\xA6"; // U+2026

} // namespace

std::string CutCaption(std::string_view caption, std::size_t maxChars) {
  // Bytes are an upper bound of characters: a short caption needs no walk.
  if (caption.size() <= maxChars) {
    return std::string(caption);
  }
  const std::size_t kept = maxChars == 0 ? 0 : maxChars - 1;
  std::size_t pos = 0;
  std::size_t cut = 0;
  std::size_t count = 0;
  while (pos < caption.size()) {
    if (count == kept) {
      cut = pos;
    }
    (void)NextUtf8Char(caption, pos);
    if (++count > maxChars) {
      return std::string(caption.substr(0, cut)) + (maxChars == 0 ? std::string() : std::string(Ellipsis));
    }
  }
  return std::string(caption);
}

} // namespace velmora
