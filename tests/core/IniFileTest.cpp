/*
 * Tests TMemIniFile, an in-memory settings store that is filled by SetText with UTF-8 text or by
 * LoadFromBytes with raw file bytes, and answers string, integer and boolean reads with a caller's
 * default when nothing matches. Raw bytes go through DecodeText, which uses a UTF-8 or UTF-16 mark
 * when one is present and reads Windows-1252 otherwise. SplitIniLines and ParseIniLine are tested
 * on their own. The same tables also check that pack::TConfigText, which lists and edits
 * configurations, finds the value the store finds, and that after the tool sets a key the store
 * reads the new value and every other key as before.
 */
#include "site/IniFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/ConfigText.h"
#include "util/Ascii.h"
#include "util/Stream.h"
#include "util/Unicode.h"

namespace velmora {
namespace {

// Every read in these tests uses this name; headers written as "[velmora]" or "[VELMORA]" still
// match it because section names ignore letter case.
constexpr std::string_view Section = "Velmora";

// Takes text that is already UTF-8, so it never goes through the byte decoder; FromBytes does.
TMemIniFile FromText(std::string_view text) {
  TMemIniFile ini;
  ini.SetText(text);
  return ini;
}

// Goes through DecodeText, so marks, UTF-16 and Windows-1252 all apply here.
TMemIniFile FromBytes(const std::vector<std::byte> &bytes) {
  TMemIniFile ini;
  ini.LoadFromBytes(bytes);
  return ini;
}

// Copies the bytes as written and adds no mark, so text without a mark reaches the decoder as
// Windows-1252.
std::vector<std::byte> Bytes(std::string_view text) {
  const auto span = AsBytes(text);
  return {span.begin(), span.end()};
}

// Writes the mark FF FE, or FE FF when bigEndian, then each UTF-16 unit in that byte order; for
// example 'A' (0x0041) becomes 41 00 little-endian and 00 41 big-endian.
std::vector<std::byte> Utf16Bytes(std::string_view utf8, bool bigEndian) {
  std::vector<std::byte> out{std::byte{0xFF}, std::byte{0xFE}};
  if (bigEndian) {
    std::swap(out[0], out[1]);
  }
  for (const char16_t unit : Utf8ToUtf16(utf8)) {
    const auto high = static_cast<std::byte>(unit >> 8);
    const auto low = static_cast<std::byte>(unit & 0xFF);
    out.push_back(bigEndian ? high : low);
    out.push_back(bigEndian ? low : high);
  }
  return out;
}

// With no sections at all, each read gives back exactly the default it was passed, whatever its
// type.
TEST(MemIniFile, AnEmptyStoreGivesEveryDefault) {
  const TMemIniFile ini = FromText("");
  EXPECT_EQ(ini.ReadString(Section, "AppTheme", "Windows"), "Windows");
  EXPECT_EQ(ini.ReadInteger(Section, "AppWindowWidth", 800), 800);
  EXPECT_FALSE(ini.ReadBool(Section, "UseTrayIcon", false));
  EXPECT_TRUE(ini.ReadBool(Section, "HideJsErrors", true));
  EXPECT_FALSE(ini.SectionExists(Section));
}

// One stored value and what StrToInt must make of it; nullopt means the read falls back to the
// default.
struct IntegerCase {
  std::string_view Value;
  std::optional<std::int32_t> Number;
};

// What a stored value reads as; nullopt: not a number, the default applies.
constexpr IntegerCase IntegerCases[] = {
    {"640", 640},
    {"0", 0},
    {"-1", -1},
    {"+5", 5},
    {"007", 7},
    {"0x400", 1024},
    {"0X400", 1024},
    {"$400", 1024},
    {"$ff", 255},
    {"0x1", 1},
    {"0x7FFFFFFF", 2147483647},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"800px", std::nullopt},
    {"", std::nullopt},
    {"true", std::nullopt},
    {"yes", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},    // under three characters: read as decimal, and "x" is no digit
    {"-0x10", std::nullopt}, // a sign is not followed by a hexadecimal form
    {"-$10", std::nullopt},
    {"$-1", std::nullopt},
    {"0x80000000", std::nullopt}, // beyond a signed 32-bit integer
    {"$FFFFFFFF", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"1 2", std::nullopt},
    {" 5", std::nullopt}, // stored values are trimmed, so this only reaches StrToInt directly
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"1.5", std::nullopt},
    {"0x1g", std::nullopt},
};

// As the table shows, decimal takes an optional sign, while hexadecimal needs 0x, 0X or $ with no
// sign. The result must fit a signed 32-bit integer, so "0x80000000" is rejected rather than read
// as a negative number.
TEST(MemIniFile, IntegerForms) {
  for (const auto &c : IntegerCases) {
    EXPECT_EQ(TMemIniFile::StrToInt(c.Value), c.Number) << "'" << c.Value << "'";
  }
  // The same rules through the store, with its trimming.
  for (const auto &c : IntegerCases) {
    // A rejected value makes ReadInteger return -77. " 5" is the only row where the store differs
    // from StrToInt, because the store trims the value to "5".
    const TMemIniFile ini = FromText("[Velmora]\nKey=" + std::string(c.Value) + "\n");
    const std::int32_t expected = c.Number.value_or(-77);
    EXPECT_EQ(ini.ReadInteger(Section, "Key", -77), c.Value == " 5" ? 5 : expected) << "'" << c.Value << "'";
  }
}

struct BoolCase {
  std::string_view Line;
  bool Default;
  bool Expected;
};

// ReadBool reads the value by the integer rules and gives true for any non-zero number (-1, 2,
// 0x1) and false for zero. Words are not numbers, so "false" with default true reads true, and an
// empty value or a missing key also gives the default.
constexpr BoolCase BoolCases[] = {
    {"UseTrayIcon=true", false, false}, {"UseTrayIcon=yes", true, true},  {"UseTrayIcon=1", false, true},
    {"UseTrayIcon=-1", false, true},    {"UseTrayIcon=0x1", false, true}, {"UseTrayIcon=0", true, false},
    {"UseTrayIcon=$0", true, false},    {"UseTrayIcon=2", false, true},   {"UseTrayIcon=", true, true},
    {"UseTrayIcon=", false, false},     {"Other=1", false, false},        {"UseTrayIcon", true, true},
    {"UseTrayIcon=false", true, true},
};

TEST(MemIniFile, BooleansAreIntegersOtherThanZero) {
  for (const auto &c : BoolCases) {
    const TMemIniFile ini = FromText("[Velmora]\n" + std::string(c.Line) + "\n");
    EXPECT_EQ(ini.ReadBool(Section, "UseTrayIcon", c.Default), c.Expected) << c.Line << " default " << c.Default;
  }
}

// Why is printed when a case fails, so it names the rule the case checks.
struct StringCase {
  std::string_view Text;
  std::string_view Key;
  std::string_view Expected; // "<default>" when the default comes back
  const char *Why;
};

// The rules: names ignore letter case, the first = splits a line, names and values are trimmed and
// quotes are kept. A comment is only a line that starts with ; after indentation. Keys belong to
// the last section header, a repeated section continues the first one, and of repeated keys the
// first one wins.
constexpr StringCase StringCases[] = {
    {"[velmora]\nAppTitle=Demo", "AppTitle", "Demo", "section names ignore letter case"},
    {"[Velmora]\nappwindowwidth = 640", "AppWindowWidth", "640", "key names ignore case; spaces around = go"},
    {"[Velmora]\nExtractFileExts=", "ExtractFileExts", "", "a present empty value is not the default"},
    {"[Velmora]\n\t AppTitle \t=\t My App \t\n", "AppTitle", "My App", "tabs and spaces trimmed at both ends"},
    {"  [ Velmora ]  \nAppTitle=x", "AppTitle", "x", "the section header and its name are trimmed"},
    {"[Velmora]\nAppPassword=a=b==c", "AppPassword", "a=b==c", "the first = splits"},
    {"[Velmora]\nAppTitle=\"quoted\"", "AppTitle", "\"quoted\"", "quotes are kept"},
    {"AppTitle=early\n[Velmora]\n", "AppTitle", "<default>", "lines before the first section are dropped"},
    {"[Velmora]\n;AppTitle=commented", "AppTitle", "<default>", "comment lines are skipped"},
    {"[Velmora]\n  ;AppTitle=x", "AppTitle", "<default>", "a comment after indentation too"},
    {"[Velmora]\nAppTitle=a ;not a comment", "AppTitle", "a ;not a comment", "no comments after a value"},
    {"[Velmora]\nAppTitle", "AppTitle", "<default>", "a line without = is never found"},
    {"[Other]\nAppTitle=x", "AppTitle", "<default>", "another section"},
    {"[Velmora]\n[Other]\nAppTitle=x", "AppTitle", "<default>", "keys belong to the last opened section"},
    {"[Velmora]\nAppTitle=first\nAppTitle=second", "AppTitle", "first", "of repeated keys the first wins"},
    {"[Velmora]\nA=1\n[Other]\n[VELMORA]\nAppTitle=x", "AppTitle", "x", "a repeated section continues the first"},
    {"[Velmora]\nAppTitle=a\n[velmora]\nAppTitle=b", "AppTitle", "a", "first key wins across repeats"},
    {"[Velmora]\r\nAppTitle=crlf\r\n", "AppTitle", "crlf", "CR LF line ends"},
    {"[Velmora]\rAppTitle=cr\rIndexPage=x", "AppTitle", "cr", "CR line ends"},
    {"[Velmora]\n\n\r\n\rAppTitle=mixed", "AppTitle", "mixed", "empty lines of every kind"},
    {"[Velmora]\nAppTitle=caf\xC3\xA9", "AppTitle", "caf\xC3\xA9", "UTF-8 values"},
    {"[Velmora\nAppTitle=x", "AppTitle", "<default>", "no section without the closing bracket"},
    {"[]\nAppTitle=x", "AppTitle", "<default>", "the empty section name is a section of its own"},
};

TEST(MemIniFile, ReadingStrings) {
  for (const auto &c : StringCases) {
    const TMemIniFile ini = FromText(c.Text);
    EXPECT_EQ(ini.ReadString(Section, c.Key, "<default>"), c.Expected) << c.Why;
  }
}

// "" is a real section name that ReadString("", ...) reaches. A second SetText drops everything
// from the first load: AppTitle falls back to "d" and the "" section no longer exists.
TEST(MemIniFile, EmptySectionNameAndLaterLoadsReplaceTheContent) {
  TMemIniFile ini = FromText("[]\nKey=x\n[Velmora]\nAppTitle=one");
  EXPECT_EQ(ini.ReadString("", "Key", "d"), "x");
  ini.SetText("[Velmora]\nIndexPage=two");
  EXPECT_EQ(ini.ReadString(Section, "AppTitle", "d"), "d");
  EXPECT_EQ(ini.ReadString(Section, "IndexPage", "d"), "two");
  EXPECT_FALSE(ini.SectionExists(""));
}

// Combines a comment line, CR LF line ends, UTF-8 characters of two, three and four bytes, a
// hexadecimal width, -1 as a boolean and a present empty value.
constexpr std::string_view Sample = "; made by hand\r\n"
                                    "[Velmora]\r\n"
                                    "AppTitle=Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n"
                                    "AppWindowWidth=0x400\r\n"
                                    "UseTrayIcon=-1\r\n"
                                    "ExtractFileExts=\r\n";

// Expects 0x400 to read as 1024 and -1 as true. ExtractFileExts is present but empty, so "" wins
// over its default, while AppTheme is absent and gives its default.
void ExpectSampleSettings(const TMemIniFile &ini, const char *what) {
  EXPECT_EQ(ini.ReadString(Section, "AppTitle", ""), "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80") << what;
  EXPECT_EQ(ini.ReadInteger(Section, "AppWindowWidth", 800), 1024) << what;
  EXPECT_TRUE(ini.ReadBool(Section, "UseTrayIcon", false)) << what;
  EXPECT_EQ(ini.ReadString(Section, "ExtractFileExts", "zip mp3 mp4"), "") << what;
  EXPECT_EQ(ini.ReadString(Section, "AppTheme", "Windows"), "Windows") << what;
}

// The UTF-8 copy puts the mark in front of the sample's bytes; the UTF-16 copies get their marks
// from Utf16Bytes.
TEST(MemIniFile, ByteOrderMarksGiveTheSameSettings) {
  std::vector<std::byte> utf8 = Bytes("\xEF\xBB\xBF");
  const auto body = Bytes(Sample);
  utf8.insert(utf8.end(), body.begin(), body.end());
  ExpectSampleSettings(FromBytes(utf8), "UTF-8 with mark");
  ExpectSampleSettings(FromBytes(Utf16Bytes(Sample, false)), "UTF-16 LE");
  ExpectSampleSettings(FromBytes(Utf16Bytes(Sample, true)), "UTF-16 BE");
}

TEST(MemIniFile, TextWithoutAMarkIsWindows1252) {
  // "Café – €5" and a byte that 1252 leaves unassigned (kept as U+0081).
  const TMemIniFile ini = FromBytes(Bytes("[Velmora]\nAppTitle=Caf\xE9 \x96 \x80"
                                          "5\x81\n"));
  // Each input byte becomes the UTF-8 form of its character, so one byte can give two or three
  // output bytes.
  EXPECT_EQ(ini.ReadString(Section, "AppTitle", ""), "Caf\xC3\xA9 \xE2\x80\x93 \xE2\x82\xAC"
                                                     "5\xC2\x81");
}

// A cut-off mark is not a mark, so its two bytes decode as two 1252 characters. A lone UTF-16
// surrogate is kept in an encoded form and is not replaced. Malformed UTF-8 after a mark becomes
// U+FFFD and the text around it stays as it was.
TEST(MemIniFile, DecodingEdges) {
  struct Case {
    std::vector<std::byte> Bytes;
    std::string Text;
    const char *Why;
  };
  const Case cases[] = {
      {{}, "", "no bytes"},
      {Bytes("\xEF\xBB\xBF"), "", "a mark alone"},
      {Bytes("\xEF\xBB"), "\xC3\xAF\xC2\xBB", "a cut-off mark is 1252 text"},
      {Bytes(std::string_view("\xFF\xFE"
                              "A\0B",
                              5)),
       "A", "an odd last byte of UTF-16 is dropped"},
      {Bytes(std::string_view("\xFF\xFE\x00\xD8"
                              "A\0",
                              6)),
       "\xED\xA0\x80"
       "A",
       "a lone surrogate is kept"},
      {Bytes("\xEF\xBB\xBF"
             "a\xFF"
             "b"),
       "a\xEF\xBF\xBD"
       "b",
       "malformed UTF-8 becomes U+FFFD"},
      {Bytes(std::string_view("\xFE\xFF\0A", 4)), "A", "big-endian"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TMemIniFile::DecodeText(c.Bytes), c.Text) << c.Why;
  }
}

// What velmora-pack takes for the value of a key: the first line of the key
// in the section, as the runtime does.
std::string PackRead(const pack::TConfigText &text, std::string_view section, std::string_view key,
                     std::string_view defaultValue) {
  // Takes lines in file order and returns the first match, as the store's first-key-wins rule
  // does. Lines before any section have InSection false and are never matched.
  for (const pack::TConfigLine &line : text.Keys()) {
    if (line.InSection && SameText(line.Section, section) && SameText(line.Key, key)) {
      return line.Value;
    }
  }
  return std::string(defaultValue);
}

// velmora-pack lists and edits a configuration by the runtime's own line
// rules: what it reads is what the runtime reads, a key it sets is the one the
// runtime then finds, and the other keys read as before.
void ExpectPackAgrees(const TMemIniFile &ini, const std::string &text, std::string_view key, const std::string &why) {
  // Checks agreement before any edit: the value and the presence of the key under test, then every
  // in-section line the tool lists.
  pack::TConfigText config(text);
  EXPECT_EQ(PackRead(config, Section, key, "<default>"), ini.ReadString(Section, key, "<default>")) << why;
  EXPECT_EQ(config.Has(Section, key), ini.ValueExists(Section, key)) << why;
  const std::vector<pack::TConfigLine> before = config.Keys();
  for (const pack::TConfigLine &line : before) {
    if (line.InSection) {
      // The store is read with "?" as its default, so a line the tool lists but the store cannot
      // find fails instead of matching by accident.
      EXPECT_EQ(PackRead(config, line.Section, line.Key, "<default>"), ini.ReadString(line.Section, line.Key, "?"))
          << why << ": " << line.Key;
    }
  }

  // The edited configuration is read back through FromBytes, so the bytes the tool writes out are
  // decoded by the runtime's own decoder.
  config.Set(Section, key, "set by the tool");
  const TMemIniFile after = FromBytes(Bytes(config.Bytes()));
  EXPECT_EQ(after.ReadString(Section, key, "<default>"), "set by the tool") << why;
  for (const pack::TConfigLine &line : before) {
    // Every line except the one that was set, compared ignoring letter case, must read as it did
    // before the edit.
    if (line.InSection && !(SameText(line.Section, Section) && SameText(line.Key, key))) {
      EXPECT_EQ(after.ReadString(line.Section, line.Key, "<default>"), ini.ReadString(line.Section, line.Key, "?"))
          << why << ": " << line.Key;
    }
  }
}

// Every string case is run again, then the sample in three encodings and a Windows-1252 line. For
// byte input the tool gets DecodeText's output, the same text the store parsed.
TEST(MemIniFile, ThePackToolReadsAndSetsAsTheRuntimeReads) {
  for (const auto &c : StringCases) {
    ExpectPackAgrees(FromText(c.Text), std::string(c.Text), c.Key, c.Why);
  }
  std::vector<std::byte> utf8 = Bytes("\xEF\xBB\xBF");
  const auto body = Bytes(Sample);
  utf8.insert(utf8.end(), body.begin(), body.end());
  const struct {
    std::vector<std::byte> Bytes;
    const char *Why;
  } encoded[] = {
      {utf8, "UTF-8 with mark"},
      {Utf16Bytes(Sample, false), "UTF-16 LE"},
      {Utf16Bytes(Sample, true), "UTF-16 BE"},
      {Bytes("[Velmora]\r\nAppTitle=Caf\xE9\r\n"), "Windows-1252"},
  };
  for (const auto &e : encoded) {
    // AppTheme is absent from the sample, so it checks that Set adds a key the runtime can then
    // find.
    for (const std::string_view key : {"AppTitle", "AppWindowWidth", "ExtractFileExts", "AppTheme"}) {
      ExpectPackAgrees(FromBytes(e.Bytes), TMemIniFile::DecodeText(e.Bytes), key,
                       std::string(e.Why) + " " + std::string(key));
    }
  }
}

struct TLineCase {
  std::string_view Line;
  TIniLineKind Kind;
  std::string_view Name;
  std::string_view Value;
};

// Going by these rows, a trimmed line that is empty or starts with ; is Skipped, and one that
// starts with [ and ends with ] is a Section whose trimmed inside is the name. Otherwise a line
// with = is a Value split at the first = ("[a]=b" gives name "[a]"), and anything else is Text
// with its trimmed line in Value.
constexpr TLineCase LineCases[] = {
    {"", TIniLineKind::Skipped, "", ""},
    {" \t ", TIniLineKind::Skipped, "", ""},
    {"; note", TIniLineKind::Skipped, "", ""},
    {"  ;[Velmora]", TIniLineKind::Skipped, "", ""},
    {"[Velmora]", TIniLineKind::Section, "Velmora", ""},
    {" [ Velmora ] ", TIniLineKind::Section, "Velmora", ""},
    {"[]", TIniLineKind::Section, "", ""},
    {"[a=b]", TIniLineKind::Section, "a=b", ""},
    {"[a]=b", TIniLineKind::Value, "[a]", "b"},
    {"[Velmora", TIniLineKind::Text, "", "[Velmora"},
    {"Key = a = b ", TIniLineKind::Value, "Key", "a = b"},
    {"=value", TIniLineKind::Value, "", "value"},
    {"Key=", TIniLineKind::Value, "Key", ""},
    {"  just words ", TIniLineKind::Text, "", "just words"},
};

TEST(IniLines, EachLineIsOneOfFourKinds) {
  for (const auto &c : LineCases) {
    const TIniLineParts parts = ParseIniLine(c.Line);
    EXPECT_EQ(parts.Kind, c.Kind) << "'" << c.Line << "'";
    EXPECT_EQ(parts.Name, c.Name) << "'" << c.Line << "'";
    EXPECT_EQ(parts.Value, c.Value) << "'" << c.Line << "'";
  }
}

// CR LF is one line end while LF then CR is two. A final line end adds no empty line, and empty
// text gives no lines; "a\r\r\nb" is a, an empty line, then b.
TEST(IniLines, SplitAtCrLfLfAndCr) {
  const struct {
    std::string_view Text;
    std::vector<std::string_view> Lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"\n\r\n\r", {"", "", ""}},
      {"a\n\rb", {"a", "", "b"}}, // LF then CR: two line ends
      {"a\r\r\nb", {"a", "", "b"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SplitIniLines(c.Text), c.Lines) << "'" << c.Text << "'";
  }
}

// CR-only line ends still split after UTF-16 decoding, and "$258" is hexadecimal: 2×256 + 5×16 + 8
// = 600.
TEST(MemIniFile, Utf16ConfigurationWithCrOnlyLineEnds) {
  const TMemIniFile ini = FromBytes(Utf16Bytes("[Velmora]\rAppWindowHeight=$258\rAppTitle=x", false));
  EXPECT_EQ(ini.ReadInteger(Section, "AppWindowHeight", 0), 600);
  EXPECT_EQ(ini.ReadString(Section, "AppTitle", ""), "x");
}

} // namespace
} // namespace velmora
