/*
 * Tests the UTF-16/UTF-8 converters and the UTF-8 sanitizer against fixed inputs. A round trip
 * through Utf16ToUtf8 and Utf8ToUtf16 must give back every input, lone surrogates included.
 * SanitizeUtf8 must replace each malformed byte with one U+FFFD but keep encoded surrogates, which
 * IsStrictUtf8 rejects.
 */
#include "util/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmora {
namespace {

TEST(Unicode, Utf16RoundTripKeepsLoneSurrogates) {
  const std::u16string cases[] = {
      u"",
      u"plain",
      u"caf\u00E9 \u20AC",
      u"\U0001F600",
      std::u16string(1, u'\xD800'),
      std::u16string{u'a', u'\xDC00', u'b'},
      std::u16string{u'\xDBFF', u'\xD800', u'\xDFFF'}, // high, then a pair
      std::u16string(1, u'\0'),
  };
  for (const auto &text : cases) {
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  }
  // A character beyond U+FFFF becomes one four-byte sequence, not two three-byte surrogate forms.
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // A lone high surrogate is written in its own three-byte form, which lets the round trip restore
  // it.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xED\xA0\x80");
}

TEST(Unicode, MalformedBytesBecomeOneReplacementEach) {
  struct Case {
    std::string_view Input;
    std::string_view Sanitized;
  };
  // Each rejected byte gets its own replacement: the two bytes left of a cut-off sequence after
  // "a" give two.
  constexpr Case cases[] = {
      {"ok", "ok"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong NUL
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong three-byte form
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
      {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},                               // cut off
      {"\xED\xA0\x80", "\xED\xA0\x80"},                                         // a lone surrogate is kept
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SanitizeUtf8(c.Input), c.Sanitized);
  }
  // Strict checking refuses the encoded surrogate that sanitizing keeps.
  EXPECT_TRUE(IsStrictUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsStrictUtf8("\xED\xA0\x80"));
  EXPECT_FALSE(IsStrictUtf8("a\xFF"));
}

} // namespace
} // namespace velmora
