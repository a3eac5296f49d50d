/*
 * Tests TCodePages, which converts single-byte text between UTF-8 and a fixed set of code pages,
 * with ANSI and OEM shorthands that use the system pages set by SetSystemCodePages. The tests
 * cover the defaults, round trips of every byte on every supported page, sample characters, mixed
 * ASCII at each offset, question marks for characters a page lacks, refusal of unsupported pages,
 * and LooksLikeOemText's judgement of a name's page. The system pages are static state shared by
 * all tests, so the tests that change them go through ScopedCodePages, and other tests expect 1252
 * and 437.
 */
#include "util/CodePages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "util/Unicode.h"

namespace velmora {
namespace {

// The pages the per-byte round-trip test walks; 1252 and 437 are also the defaults that
// DefaultsAreWindows1252AndOem437 checks.
constexpr int SupportedPages[] = {1252, 437, 720, 737, 775, 850, 852, 855, 857, 862, 866};

// Puts other system code pages in force for one test and the defaults back.
class ScopedCodePages {
public:
  // Copying is deleted, so each scope has exactly one destructor to reset the pages.
  ScopedCodePages(int ansi, int oem) { TCodePages::SetSystemCodePages(ansi, oem); }
  ScopedCodePages(const ScopedCodePages &) = delete;
  ScopedCodePages &operator=(const ScopedCodePages &) = delete;
  // Restores 1252 and 437 rather than whatever was in force before, so a scope is only correct
  // when it starts from the defaults.
  ~ScopedCodePages() { TCodePages::SetSystemCodePages(1252, 437); }
};

// Bytes 0 to 255 in order, so each index equals the byte value at it.
std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

std::string Utf8Of(char32_t ch) {
  std::string out;
  AppendUtf8(out, ch);
  return out;
}

TEST(CodePages, DefaultsAreWindows1252AndOem437) {
  EXPECT_EQ(TCodePages::AnsiCodePage(), 1252);
  EXPECT_EQ(TCodePages::OemCodePage(), 437);
}

TEST(CodePages, Windows1252KeepsEveryByteThroughARoundTrip) {
  const std::string bytes = AllBytes();
  const std::string text = TCodePages::AnsiToUtf8(bytes);
  EXPECT_TRUE(IsStrictUtf8(text));
  // Counting UTF-16 code units stands in for counting characters: 256 means one character per
  // byte.
  EXPECT_EQ(Utf8ToUtf16(text).size(), 256u) << "one character per byte";
  EXPECT_EQ(TCodePages::Utf8ToAnsi(text), bytes);
  // The unassigned bytes become the C1 controls of the same value.
  for (const char32_t c1 : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    EXPECT_EQ(TCodePages::AnsiToUtf8(std::string(1, static_cast<char>(c1))), Utf8Of(c1));
  }
}

TEST(CodePages, EveryPageDecodesEachByteToOneCharacterThatEncodesBack) {
  for (const int page : SupportedPages) {
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string text = TCodePages::ToUtf8(page, byte);
      // ASSERT stops the test at the first byte that does not decode to exactly one character,
      // before FromUtf8 runs on that text.
      ASSERT_EQ(Utf8ToUtf16(text).size(), 1u) << page << " byte " << b;
      // cp857 has no characters for these three bytes; they decode to the
      // code point of their value, which the page encodes with another byte.
      if (page == 857 && (b == 0xD5 || b == 0xE7 || b == 0xF2)) {
        EXPECT_EQ(text, Utf8Of(static_cast<char32_t>(b)));
        continue;
      }
      EXPECT_EQ(TCodePages::FromUtf8(page, text), byte) << page << " byte " << b;
    }
  }
}

struct KnownChar {
  int Page;
  unsigned char Byte;
  char32_t Char;
};

constexpr KnownChar KnownChars[] = {
    {1252, 0x80, 0x20AC}, {1252, 0x9F, 0x0178}, {1252, 0xE9, 0x00E9}, {437, 0x82, 0x00E9}, {437, 0xE1, 0x00DF},
    {437, 0x9C, 0x00A3},  {720, 0x98, 0x0621},  {720, 0xE0, 0x0636},  {737, 0x80, 0x0391}, {737, 0xE0, 0x03C9},
    {775, 0x80, 0x0106},  {775, 0xE6, 0x00B5},  {850, 0xD5, 0x0131},  {850, 0x9E, 0x00D7}, {852, 0xA5, 0x0105},
    {852, 0x9F, 0x010D},  {855, 0x80, 0x0452},  {855, 0xF5, 0x0448},  {857, 0x8D, 0x0131}, {857, 0x98, 0x0130},
    {862, 0x80, 0x05D0},  {862, 0x9A, 0x05EA},  {866, 0x80, 0x0410},  {866, 0xF0, 0x0401}, {866, 0xFC, 0x2116},
};

// Each pair is checked both ways: the byte decodes to the listed code point, and the code point
// encodes back to the same byte.
TEST(CodePages, KnownCharactersOfEachPage) {
  for (const auto &known : KnownChars) {
    const std::string byte(1, static_cast<char>(known.Byte));
    EXPECT_EQ(TCodePages::ToUtf8(known.Page, byte), Utf8Of(known.Char)) << known.Page << " byte " << int{known.Byte};
    EXPECT_EQ(TCodePages::FromUtf8(known.Page, Utf8Of(known.Char)), byte) << known.Page;
  }
}

TEST(CodePages, MixedAsciiAndUpperHalfAtEveryOffset) {
  // The ASCII runs are copied eight bytes at a time; put the upper-half byte at
  // each position around those words.
  for (std::size_t at = 0; at < 24; ++at) {
    std::string bytes(24, 'a');
    bytes[at] = '\xE9';
    std::string expected(24, 'a');
    // The expected text swaps the one byte for its two-byte UTF-8 form, so it is 25 bytes long and
    // every byte after position at sits one place later than in the input.
    expected.replace(at, 1, "\xC3\xA9");
    EXPECT_EQ(TCodePages::AnsiToUtf8(bytes), expected) << at;
    EXPECT_EQ(TCodePages::Utf8ToAnsi(expected), bytes) << at;
  }
}

struct Unmappable {
  int Page;
  std::string_view Utf8;
  std::string_view Bytes;
};

// Each character without a byte becomes one question mark, whether it is a code point the page
// lacks, a malformed byte or a sequence cut off at the end, and the ASCII around it is kept.
constexpr Unmappable UnmappableCases[] = {
    {437, "\xE2\x82\xAC", "?"},               // euro sign: not in 437
    {1252, "\xE6\x97\xA5\xE6\x9C\xAC", "??"}, // two CJK characters
    {1252,
     "a\xFF"
     "b",
     "a?b"},                           // malformed byte
    {1252, "a\xC3", "a?"},             // sequence cut off at the end
    {1252, "\xF0\x9F\x98\x80!", "?!"}, // a character beyond the BMP
    {866, "\xC4\x9F", "?"},            // g with breve: no Cyrillic byte
    {1252, "\xC2\x80", "?"},           // U+0080 is no byte of 1252 (0x80 is the euro sign)
};

TEST(CodePages, CharactersWithoutAByteBecomeQuestionMarks) {
  for (const auto &c : UnmappableCases) {
    EXPECT_EQ(TCodePages::FromUtf8(c.Page, c.Utf8), c.Bytes) << c.Page << " " << c.Utf8;
  }
}

TEST(CodePages, UnsupportedPagesAreRefused) {
  EXPECT_FALSE(TCodePages::IsSupported(65001));
  EXPECT_THROW((void)TCodePages::ToUtf8(932, "a"), std::invalid_argument);
  EXPECT_THROW((void)TCodePages::FromUtf8(0, "a"), std::invalid_argument);
  // A refused OEM page leaves both system pages as they were, which the 437 check after it relies
  // on.
  EXPECT_THROW(TCodePages::SetSystemCodePages(1252, 932), std::invalid_argument);
  EXPECT_EQ(TCodePages::OemCodePage(), 437) << "a refused call changes nothing";
}

TEST(CodePages, AnsiShorthandsFollowThePageInForce) {
  // Both pages become 866 for this test only; the destructor puts 1252 and 437 back.
  const ScopedCodePages pages(866, 866);
  EXPECT_EQ(TCodePages::AnsiToUtf8("\x80"), "\xD0\x90"); // Cyrillic A
  EXPECT_EQ(TCodePages::Utf8ToAnsi("\xD0\x90"), "\x80");
}

struct OemName {
  int Oem;
  std::string_view Bytes;
  bool LooksOem;
  const char *Why;
};

// Each entry is judged with 1252 as the ANSI page and its own OEM page; Why gives the reason it
// does or does not read as OEM text.
constexpr OemName OemNames[] = {
    {437,
     "Gr\x81\xE1"
     "e.txt",
     true, "Grusse written in 437: u-umlaut and sharp s are OEM letters only"},
    {437,
     "Gr\xFC\xDF"
     "e.txt",
     false, "the same name in 1252: 0xFC is no OEM letter"},
    {437, "\xE4.txt", false, "0xE4 is a letter in both pages, so the ANSI reading stands"},
    {437, "\x81\xB0", false, "0xB0 is box drawing in 437"},
    {437, "plain.txt", false, "no upper-half bytes"},
    {866, "\xE4\xA0\xA9\xAB.txt", true, "a Cyrillic word written in 866"},
    {866, "\xF4\xE0\xE9\xEB.txt", false, "the same word in 1251: all ANSI letters"},
    {866,
     "Gr\x81\xE1"
     "e.txt",
     false, "letters in both sets of 866"},
    {737, "\x84\xA2\xA2\xE1\x9B\x98", true, "a Greek word written in 737"},
    {737, "\xC5\xEB\xEB\xDC\xE4\xE1", false, "the same word in 1253: 0xC5 is no OEM letter"},
    {1252,
     "Gr\x81\xE1"
     "e.txt",
     false, "no letter tables for an OEM page of 1252"},
};

TEST(CodePages, LooksLikeOemTextUnderThePageInForce) {
  for (const auto &name : OemNames) {
    // A fresh scope for each entry, so every name is judged under its own OEM page and the
    // defaults come back after it.
    const ScopedCodePages pages(1252, name.Oem);
    EXPECT_EQ(TCodePages::LooksLikeOemText(name.Bytes), name.LooksOem) << name.Oem << ": " << name.Why;
  }
}

} // namespace
} // namespace velmora
