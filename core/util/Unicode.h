#pragma once

// Conversions between the UTF-16 text of the outside world (configuration
// files with a UTF-16 mark, character counts of the original string rules) and
// the UTF-8 std::string used everywhere inside.
//
// Strings inside may carry a lone UTF-16 surrogate, written as its three-byte
// form (ED A0..BF xx), so a UTF-16 text converts to UTF-8 and back without loss.
// A byte that starts no valid sequence decodes as U+FFFD and the reading goes on
// at the next byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr char32_t ReplacementChar = 0xFFFD;

[[nodiscard]] constexpr bool IsSurrogate(char32_t ch) noexcept {
  return ch >= 0xD800 && ch <= 0xDFFF;
}

// Decodes the character that starts at pos and moves pos past it. pos must be
// below text.size(). Overlong forms, values above U+10FFFF, stray continuation
// bytes and cut-off sequences give U+FFFD for their first byte only.
[[nodiscard]] char32_t NextUtf8Char(std::string_view text, std::size_t &pos) noexcept;

// Appends ch (any value up to U+10FFFF, a lone surrogate included) in UTF-8.
void AppendUtf8(std::string &out, char32_t ch);

// UTF-16 to UTF-8. Pairs of surrogates become one four-byte character; a lone
// surrogate keeps its value in the three-byte form.
[[nodiscard]] std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16, the exact reverse of Utf16ToUtf8; malformed bytes become U+FFFD.
[[nodiscard]] std::u16string Utf8ToUtf16(std::string_view text);

// The text with every malformed byte replaced by U+FFFD; well-formed text comes
// back unchanged.
[[nodiscard]] std::string SanitizeUtf8(std::string_view text);

// True when text is UTF-8 in the strict sense: no malformed bytes and no
// surrogates.
[[nodiscard]] bool IsStrictUtf8(std::string_view text) noexcept;

} // namespace velmora
