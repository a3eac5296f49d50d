#include "util/StrUtils.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <locale.h>
#endif
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {
namespace {

struct TextCase {
  std::string_view Input;
  std::string_view Expected;
};

constexpr TextCase UrlDecodeCases[] = {
    {"a+b%20c", "a b c"},
    {"%2B", "+"},
    {"++", "  "},
    {"caf%E9", "caf\xC3\xA9"},      // one character U+00E9
    {"%C3%A9", "\xC3\x83\xC2\xA9"}, // two characters, no UTF-8 step
    {"a%4", "a\x04"},               // one digit at the end
    {"%41%42", "AB"},
    {"%4a%4A", "JJ"},
    {"%FF", "\xC3\xBF"},
    {"%7", "\x07"},
    {"%412", "A2"},                 // only two characters are read
    {"caf\xC3\xA9", "caf\xC3\xA9"}, // unescaped characters pass unchanged
    {"\xE2\x82\xAC%20\xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"", ""},
    {"100%", ""},
    {"%zz", ""},
    {"%+1", ""}, // the plus is a space by then
    {"a%G1", ""},
    {"%4G", ""}, // both characters must be digits
    {"ok%", ""},
    {"%\xC3\xA9", ""}, // a non-ASCII character is no digit
    {"a%20b%", ""},    // a bad escape anywhere empties everything
};

TEST(StrUtils, UrlDecode) {
  for (const auto &c : UrlDecodeCases) {
    EXPECT_EQ(TStrUtils::UrlDecode(c.Input), c.Expected) << "'" << c.Input << "'";
  }
  EXPECT_EQ(TStrUtils::UrlDecode("a%00b"), std::string("a\0b", 3));
}

constexpr TextCase SideSlashCases[] = {
    {"//a/b//", "a/b"}, {"///", ""}, {"", ""}, {"\\a\\", "\\a\\"}, {"/a//b/", "a//b"}, {"a", "a"}, {"/\\/", "\\"},
};

constexpr TextCase QueryCases[] = {
    {"a/b.html?x=1#top", "a/b.html"}, {"a#b?c", "a"}, {"a?b#c", "a"}, {"plain", "plain"}, {"?", ""}, {"#x", ""},
};

TEST(StrUtils, RemoveSideSlashesAndQuery) {
  for (const auto &c : SideSlashCases) {
    EXPECT_EQ(TStrUtils::RemoveSideSlashes(c.Input), c.Expected) << "'" << c.Input << "'";
  }
  for (const auto &c : QueryCases) {
    EXPECT_EQ(TStrUtils::RemoveQueryFromUri(c.Input), c.Expected) << "'" << c.Input << "'";
  }
}

struct ExplodeCase {
  std::string_view Separator;
  std::string_view Input;
  TArrayStrings Expected;
};

TEST(StrUtils, ExplodeAndImplode) {
  const ExplodeCase cases[] = {
      {";", "", {""}},
      {";", ";a;", {"", "a", ""}},
      {",", "a,,b", {"a", "", "b"}},
      {",", "a,", {"a", ""}},
      {"", "abc", {"abc"}},
      {" ", "zip mp3 mp4", {"zip", "mp3", "mp4"}},
      {"::", "a::b:c::", {"a", "b:c", ""}},
      {"A", "aAa", {"a", "a"}},
      {" ", " x ", {"", "x", ""}},
      {"\xC3\xA9",
       "a\xC3\xA9"
       "b",
       {"a", "b"}},
  };
  for (const auto &c : cases) {
    const TArrayStrings parts = TStrUtils::ExplodeStrings(c.Separator, c.Input);
    EXPECT_EQ(parts, c.Expected) << "'" << c.Input << "' at '" << c.Separator << "'";
    if (!c.Separator.empty()) {
      EXPECT_EQ(TStrUtils::ImplodeStrings(c.Separator, parts), c.Input) << "join gives the text back";
    }
  }
  EXPECT_EQ(TStrUtils::ImplodeStrings(",", {}), "");
  EXPECT_EQ(TStrUtils::ImplodeStrings(",", {""}), "");
  EXPECT_EQ(TStrUtils::ImplodeStrings(", ", {"a", "b", "c"}), "a, b, c");
}

TEST(StrUtils, RandomStringIsLettersOfTheRequestedLength) {
  constexpr std::string_view Alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const std::int32_t length : {1, 10, 64, 1000}) {
    const std::string s = TStrUtils::RandomString(length);
    ASSERT_EQ(s.size(), static_cast<std::size_t>(length));
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [&](char c) { return Alphabet.find(c) != std::string_view::npos; }))
        << s;
  }
  EXPECT_EQ(TStrUtils::RandomString(0), "");
  EXPECT_EQ(TStrUtils::RandomString(-5), "");
  // 50000 draws reach every one of the 52 letters unless something is badly off.
  const std::string many = TStrUtils::RandomString(50000);
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 52u);
  EXPECT_NE(TStrUtils::RandomString(10), TStrUtils::RandomString(10));
}

constexpr TextCase UrlEncodeCases[] = {
    {"AZaz09-._", "AZaz09-._"},
    {"a b", "a%20b"},
    {"+", "%2B"},
    {"~!*'()", "%7E%21%2A%27%28%29"},
    {"/?#%", "%2F%3F%23%25"},
    {"\xC3\xA9", "%E9"},                // one code unit, no UTF-8 step
    {"\xE2\x82\xAC", "%20AC"},          // above 0xFF: four digits
    {"\xC4\x80", "%0100"},              // U+0100: four digits too
    {"\xF0\x9F\x98\x80", "%D83D%DE00"}, // beyond the BMP: its two surrogates
    {std::string_view("\0", 1), "%00"},
    {"", ""},
};

TEST(StrUtils, UrlEncode) {
  for (const auto &c : UrlEncodeCases) {
    EXPECT_EQ(TStrUtils::UrlEncode(c.Input), c.Expected) << "'" << c.Input << "'";
  }
  // Decoding undoes encoding for every character up to U+00FF.
  std::string latin1;
  for (char32_t ch = 0; ch < 0x100; ++ch) {
    if (ch < 0x80) {
      latin1.push_back(static_cast<char>(ch));
    } else {
      latin1.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      latin1.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  EXPECT_EQ(TStrUtils::UrlDecode(TStrUtils::UrlEncode(latin1)), latin1);
}

TEST(StrUtils, RepeatString) {
  EXPECT_EQ(TStrUtils::RepeatString("ab", 3), "ababab");
  EXPECT_EQ(TStrUtils::RepeatString("ab", 0), "");
  EXPECT_EQ(TStrUtils::RepeatString("", 5), "");
}

TEST(StrUtils, GetGUIDIsARandomUpperCaseVersion4Guid) {
  const std::string guid = TStrUtils::GetGUID();
  ASSERT_EQ(guid.size(), 36u);
  for (std::size_t i = 0; i < guid.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(guid[i], '-') << guid;
    } else {
      EXPECT_TRUE(std::string_view("0123456789ABCDEF").find(guid[i]) != std::string_view::npos) << guid;
    }
  }
  EXPECT_EQ(guid[14], '4') << guid;
  EXPECT_NE(std::string_view("89AB").find(guid[19]), std::string_view::npos) << guid;
  EXPECT_NE(TStrUtils::GetGUID(), guid);
}

struct ByteSizeCase {
  std::int64_t Bytes;
  std::string_view Text;
};

constexpr ByteSizeCase ByteSizeCases[] = {
    {0, "0 bytes"},
    {1, "1 bytes"},
    {1024, "1024 bytes"}, // thresholds are strict
    {1025, "1 KB"},       // 1.0009... rounds to 1
    {1536, "1.5 KB"},
    {1152, "1.13 KB"},    // 1.125: halves round up
    {1126, "1.1 KB"},     // 1.0996 rounds to 1.10, trailing zero dropped
    {1048575, "1024 KB"}, // 1023.999 rounds up to a whole number
    {1048576, "1024 KB"},
    {1048577, "1 MB"},
    {5 * 1048576 + 262144, "5.25 MB"},
    {1073741824, "1024 MB"},
    {1073741825, "1 GB"},
    {3221225472, "3 GB"},
    {1099511627776, "1024 GB"},
    {INT64_MAX, "8589934592 GB"},
    {-1, "-1 bytes"},
    {-5000, "-5000 bytes"},
};

std::string WithSeparator(std::string_view text, std::string_view separator) {
  std::string out(text);
  if (const std::size_t dot = out.find('.'); dot != std::string::npos) {
    out.replace(dot, 1, separator);
  }
  return out;
}

TEST(StrUtils, FormatByteSize) {
  // A point, a comma, and the Arabic decimal separator U+066B of two bytes.
  for (const std::string_view separator : {".", ",", "\xD9\xAB"}) {
    for (const auto &c : ByteSizeCases) {
      EXPECT_EQ(TStrUtils::FormatByteSize(c.Bytes, separator), WithSeparator(c.Text, separator))
          << c.Bytes << " " << separator;
    }
  }
}

// The locale comes from the environment: LC_ALL, then LC_NUMERIC, then LANG.
// German is installed by scripts/install-deps.sh; where it is missing, it is
// compiled for this test into a folder of its own that LOCPATH names.
#ifndef _WIN32
class LocaleByteSizeTest : public ::testing::Test {
protected:
  static constexpr const char *German = "de_DE.UTF-8";
  static constexpr const char *Variables[] = {"LC_ALL", "LC_NUMERIC", "LANG", "LOCPATH"};

  static void SetUpTestSuite() {
    if (Installed(German)) {
      return;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "velmora-locale-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    FLocalePath = folder;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/" + German + "' >/dev/null 2>&1";
    (void)std::system(command.c_str()); // warnings give a non-zero status; the check below decides
  }

  static void TearDownTestSuite() {
    if (!FLocalePath.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(FLocalePath, ignored);
      FLocalePath.clear();
    }
  }

  void SetUp() override {
    for (const char *name : Variables) {
      const char *value = std::getenv(name);
      FSaved.emplace_back(name, value == nullptr ? std::optional<std::string>() : std::string(value));
      unsetenv(name);
    }
    if (!FLocalePath.empty()) {
      setenv("LOCPATH", FLocalePath.c_str(), 1);
    }
    ASSERT_TRUE(Installed(German)) << German << " is missing and localedef could not make it; run "
                                   << "scripts/install-deps.sh";
  }

  void TearDown() override {
    for (const auto &[name, value] : FSaved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  static bool Installed(const char *name) {
    const locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
      return false;
    }
    freelocale(locale);
    return true;
  }

private:
  static inline std::string FLocalePath;
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

struct TLocaleCase {
  const char *All;
  const char *Numeric;
  const char *Lang;
  std::string_view Separator;
};

constexpr TLocaleCase LocaleCases[] = {
    {nullptr, nullptr, nullptr, "."},       {"C", nullptr, nullptr, "."},
    {"C.UTF-8", nullptr, nullptr, "."},     {"de_DE.UTF-8", nullptr, nullptr, ","},
    {nullptr, nullptr, "de_DE.UTF-8", ","}, {nullptr, "de_DE.UTF-8", "C", ","},
    {nullptr, "C", "de_DE.UTF-8", "."},     {"C", "de_DE.UTF-8", "de_DE.UTF-8", "."},
    {"de_DE.UTF-8", "C", nullptr, ","},     {"xx_NOWHERE.UTF-8", nullptr, nullptr, "."}, // not installed
};

TEST_F(LocaleByteSizeTest, DecimalSeparatorOfTheEnvironment) {
  for (const TLocaleCase &c : LocaleCases) {
    const auto set = [](const char *name, const char *value) {
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("LC_ALL", c.All);
    set("LC_NUMERIC", c.Numeric);
    set("LANG", c.Lang);
    const std::string where = std::string("LC_ALL=") + (c.All ? c.All : "") +
                              " LC_NUMERIC=" + (c.Numeric ? c.Numeric : "") + " LANG=" + (c.Lang ? c.Lang : "");
    EXPECT_EQ(TStrUtils::LocaleDecimalSeparator(), c.Separator) << where;
    EXPECT_EQ(TStrUtils::FormatByteSize(1536), WithSeparator("1.5 KB", c.Separator)) << where;
    EXPECT_EQ(TStrUtils::FormatByteSize(5 * 1048576 + 262144), WithSeparator("5.25 MB", c.Separator)) << where;
    EXPECT_EQ(TStrUtils::FormatByteSize(3221225472), "3 GB") << where;
    EXPECT_EQ(TStrUtils::FormatByteSize(1000), "1000 bytes") << where; // no thousands separator
  }
}

// The program's global locale plays no part: the environment alone decides.
TEST_F(LocaleByteSizeTest, GlobalLocaleOfTheProcessIgnored) {
  setenv("LC_ALL", German, 1);
  const std::string previous = setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(setlocale(LC_NUMERIC, "C"), nullptr);
  EXPECT_EQ(TStrUtils::FormatByteSize(1536), "1,5 KB");
  setenv("LC_ALL", "C", 1);
  ASSERT_NE(setlocale(LC_NUMERIC, German), nullptr);
  EXPECT_EQ(TStrUtils::FormatByteSize(1536), "1.5 KB");
  setlocale(LC_NUMERIC, previous.c_str());
}

#else
// Windows takes the separator from the user's regional setting, not from
// locale variables of the environment; the rows above cannot be set up there.
TEST(LocaleByteSizeTest, DecimalSeparatorOfTheEnvironment) {
  GTEST_SKIP() << "locale environment variables do not choose the separator on Windows";
}

TEST(StrUtils, DecimalSeparatorOfTheUserSetting) {
  const std::string separator = TStrUtils::LocaleDecimalSeparator();
  EXPECT_FALSE(separator.empty());
  EXPECT_EQ(TStrUtils::FormatByteSize(1536, separator), "1" + separator + "5 KB");
}
#endif

struct ColorCase {
  TColor Color;
  std::string_view Web;
  TColor Inverted;
};

// System colours (highest bit set, the index in the lowest byte) are
// resolved first; with no resolver installed, to the system's defaults.
constexpr ColorCase ColorCases[] = {
    {0x000000, "#000000", 0x808080},   {0xFFFFFF, "#FFFFFF", 0x7F7F7F},   {0x0080FF, "#FF8000", 0x80007F},
    {0x0A0B0C, "#0C0B0A", 0x8A8B8C},   {0x80000005, "#FFFFFF", 0x7F7F7F}, // window
    {0xFF00000F, "#F0F0F0", 0x707070},                                    // button face, as newer style sheets write it
    {0x8000000D, "#0078D7", 0x57F880},                                    // selection
    {0x80000018, "#FFFFE1", 0x617F7F},                                    // tooltip background
    {0x800000FF, "#000000", 0x808080},                                    // no such index
};

TEST(StrUtils, Colors) {
  for (const auto &c : ColorCases) {
    EXPECT_EQ(TStrUtils::ColorToWebRGB(c.Color, true), c.Web) << std::hex << c.Color;
    EXPECT_EQ(TStrUtils::ColorToWebRGB(c.Color, false), c.Web.substr(1)) << std::hex << c.Color;
    EXPECT_EQ(TStrUtils::GetInvertedColor(c.Color), c.Inverted) << std::hex << c.Color;
  }
}

// An installed resolver decides the value of system colours, and only of
// them; taking it out again gives the defaults back.
TEST(StrUtils, ColorsThroughAnInstalledResolver) {
  TStrUtils::SetSystemColorResolver([](std::uint8_t index) -> TColor { return index == 5 ? 0x332211u : 0xFFFFFFFFu; });
  EXPECT_EQ(TStrUtils::ColorToWebRGB(0x80000005, true), "#112233");
  EXPECT_EQ(TStrUtils::GetInvertedColor(0x80000005), 0xB3A291u);
  EXPECT_EQ(TStrUtils::ColorToRGB(0x8000000F), 0xFFFFFFu) << "only 24 bits of an answer count";
  EXPECT_EQ(TStrUtils::ColorToRGB(0x00000005), 0x000005u);
  TStrUtils::SetSystemColorResolver(nullptr);
  EXPECT_EQ(TStrUtils::ColorToWebRGB(0x80000005, true), "#FFFFFF");
}

} // namespace
} // namespace velmora
