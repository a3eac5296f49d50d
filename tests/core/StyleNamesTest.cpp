// The style names an app may ask for, their matching and the suggestion for
// a name that matches none.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "site/StyleNames.h"

using namespace velmora;

TEST(StyleNames, ThirtyFourDistinctNamesWithTheNativeLookFirst) {
  EXPECT_EQ(StyleNames.front(), "Windows");
  std::set<std::string> lower;
  for (const std::string_view name : StyleNames) {
    std::string l(name);
    for (char &c : l) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    lower.insert(l);
  }
  EXPECT_EQ(lower.size(), StyleNames.size());
}

TEST(StyleNames, FindAndSuggest) {
  struct TCase {
    const char *Name;
    const char *Found;   // nullptr: matches none
    const char *Nearest; // the suggestion for a name that matches none
  };
  const TCase cases[] = {
      {"Windows", "Windows", nullptr},
      {"WINDOWS", "Windows", nullptr},
      {"metro blue", "Metro Blue", nullptr},
      {"Khaki", "khaki", nullptr},
      {"SEPIA", "sepia", nullptr},
      {"Smokey Quartz Kamri", "Smokey Quartz Kamri", nullptr},
      {"Metro Blue ", nullptr, "Metro Blue"}, // a trailing space is part of the name
      {"Metro-Blue", nullptr, "Metro Blue"},
      {"MetroBlack", nullptr, "Metro Black"},
      {"Cyan Nite", nullptr, "Cyan Night"},
      {"emerald slate", nullptr, "Emerald Light Slate"},
      {"Windws", nullptr, "Windows"},
      {"", nullptr, "Sky"},
      {"Metro Bl\xC3\xBC"
       "e",
       nullptr, "Metro Blue"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const auto found = FindStyleName(c.Name);
    if (c.Found == nullptr) {
      EXPECT_FALSE(found.has_value());
      EXPECT_EQ(NearestStyleName(c.Name), c.Nearest);
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(StyleNames[*found], c.Found);
    }
  }
}
