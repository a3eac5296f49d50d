/*
 * Decodes and encodes UTF-8 one character at a time and builds every conversion on those two
 * steps. Utf8ToUtf16, SanitizeUtf8 and IsStrictUtf8 loop over NextUtf8Char, which moves pos past
 * each character. Utf16ToUtf8 and SanitizeUtf8 write through AppendUtf8. A lone surrogate keeps
 * its value in both directions.
 */
#include "util/Unicode.h"

namespace velmora {

namespace {

// Continuation bytes have the form 10xxxxxx, 0x80..0xBF.
constexpr bool IsContinuation(unsigned char byte) noexcept {
  return (byte & 0xC0) == 0x80;
}

} // namespace

char32_t NextUtf8Char(std::string_view text, std::size_t &pos) noexcept {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // Length of the sequence and the allowed range of its second byte, which is
  // what rules out overlong forms and values above U+10FFFF. A lead of ED with
  // A0..BF encodes a surrogate; that is accepted so lone surrogates survive.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) {
      // E0 followed by 80..9F would encode a value below U+0800, an overlong form.
      low = 0xA0;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) {
      // F0 followed by 80..8F would encode a value below U+10000.
      low = 0x90;
    } else if (lead == 0xF4) {
      // F4 followed by 90..BF would encode a value above U+10FFFF.
      high = 0x8F;
    }
  } else {
    // Stray continuation bytes 80..BF, the overlong leads C0 and C1, and F5..FF end here.
    ++pos;
    return ReplacementChar;
  }
  // For "E2 82" at pos 0, 2 - 0 < 3, so only E2 becomes U+FFFD and the next call reads 82 as a
  // stray byte.
  if (text.size() - pos < length) {
    ++pos;
    return ReplacementChar;
  }
  const auto second = static_cast<unsigned char>(text[pos + 1]);
  if (second < low || second > high) {
    ++pos;
    return ReplacementChar;
  }
  // For E2 82 AC, 0x2 becomes 0x82 here, then 0x20AC after the loop.
  value = (value << 6) | (second & 0x3Fu);
  for (std::size_t i = 2; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(next)) {
      // Only the lead byte is consumed, so the bad byte is decoded again by itself at the next
      // call.
      ++pos;
      return ReplacementChar;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  pos += length;
  return value;
}

void AppendUtf8(std::string &out, char32_t ch) {
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else if (ch < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // For D83D DE00, 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; any other surrogate is written
    // alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t ch = NextUtf8Char(text, pos);
    // A surrogate decoded from ED A0..BF xx lands here as one unit.
    if (ch < 0x10000) {
      out.push_back(static_cast<char16_t>(ch));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t ch = NextUtf8Char(text, pos);
    // A malformed byte advances pos by one; a real U+FFFD (EF BF BD) advances by three and is
    // copied unchanged.
    if (ch == ReplacementChar && pos - start == 1) {
      AppendUtf8(out, ReplacementChar);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

bool IsStrictUtf8(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t ch = NextUtf8Char(text, pos);
    // NextUtf8Char accepts surrogates, so the strict check refuses them here.
    if ((ch == ReplacementChar && pos - start == 1) || IsSurrogate(ch)) {
      return false;
    }
  }
  return true;
}

} // namespace velmora
