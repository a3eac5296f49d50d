/*
 * Checks CutCaption, which shortens a caption to a count of characters, each being one UTF-8
 * sequence or one malformed byte, and spends the last place on an ellipsis when the caption is too
 * long. A table covers limits of zero and one, multi-byte, cut-off and malformed input and an
 * embedded NUL. A second test builds a 64 MiB title to check the default limit, that the result is
 * strict UTF-8 and that cutting it again changes nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/Captions.h"
#include "util/Unicode.h"

using namespace velmora;

namespace {

// Counts characters by letting NextUtf8Char step pos through the text; the loop ends only because
// each call moves pos forward.
std::size_t CharCount(const std::string &text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    (void)NextUtf8Char(text, pos);
  }
  return count;
}

const std::string Ellipsis = "\xE2\x80\xA6";

} // namespace

TEST(CutCaption, KeepsShortCaptionsAndCutsLongOnesBetweenCharacters) {
  const std::string euro = "\xE2\x82\xAC";      // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80"; // 4 bytes
  struct TCase {
    const char *Name;
    std::string Caption;
    std::size_t Max;
    std::string Expected;
  };
  // A cut result holds Max characters in all, the ellipsis among them, so five characters with Max
  // 4 give abc plus the ellipsis; a limit of zero leaves no room even for the ellipsis.
  const TCase cases[] = {
      {"empty", "", 4, ""},
      {"exactly the limit", "abcd", 4, "abcd"},
      {"one character over", "abcde", 4, "abc" + Ellipsis},
      {"multi-byte at the limit stays whole", euro + euro + euro + euro, 4, euro + euro + euro + euro},
      {"multi-byte cut between characters", euro + emoji + euro + emoji + "x", 4, euro + emoji + euro + Ellipsis},
      {"bytes above the limit but characters within", emoji + emoji, 2, emoji + emoji},
      {"a malformed byte counts as one character", "ab\xFF\xFE" + euro + "z", 4, "ab\xFF" + Ellipsis},
      {"a cut-off sequence is not split further", "a\xE2\x82" + std::string("bcd"), 3, "a\xE2" + Ellipsis},
      {"NUL is a character like any other", std::string("a\0bcd", 5), 3, std::string("a\0", 2) + Ellipsis},
      {"a limit of one leaves the ellipsis", "ab", 1, Ellipsis},
      {"a limit of zero leaves nothing", "ab", 0, ""},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(CutCaption(c.Caption, c.Max), c.Expected) << c.Name;
  }
}

// The configured title of a hostile package: 64 MiB of a three-byte
// character ends as MaxCaptionChars characters.
TEST(CutCaption, AHugeTitleEndsAtTheDefaultLimit) {
  std::string title;
  title.reserve(64U << 20);
  // Appends whole three-byte characters until another would pass 64 MiB, so the title ends on a
  // whole sequence.
  while (title.size() + 3 <= (64U << 20)) {
    title += "\xE2\x82\xAC";
  }
  const std::string cut = CutCaption(title);
  EXPECT_EQ(CharCount(cut), MaxCaptionChars);
  EXPECT_TRUE(cut.ends_with(Ellipsis));
  // Strict UTF-8 shows the cut fell between sequences and not inside one.
  EXPECT_TRUE(IsStrictUtf8(cut));
  EXPECT_EQ(CutCaption(cut), cut) << "a cut caption is short enough as it is";
}
