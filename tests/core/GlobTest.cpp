// The --exclude pattern matcher: a table of cases that holds on every system,
// and on POSIX systems the same verdicts as the C library's fnmatch over
// generated patterns and names.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/Glob.h"

#ifndef _WIN32
#include <fnmatch.h>
#endif

using velmora::GlobMatch;

namespace {

struct TGlobCase {
  const char *Pattern;
  const char *Text;
  bool PathName;
  bool Match;
};

constexpr TGlobCase GlobCases[] = {
    {"*.map", "app.js.map", false, true},
    {"*.map", "app.js", false, false},
    {"*", "", false, true},
    {"", "", false, true},
    {"", "a", false, false},
    {"?", "", false, false},
    {"a?c", "abc", false, true},
    {"a?c", "ac", false, false},
    {"**x", "abx", false, true},
    {"*a*b*c", "xaybzc", false, true},
    {"*a*b*c", "xaybz", false, false},
    {"[abc].txt", "b.txt", false, true},
    {"[!abc].txt", "b.txt", false, false},
    {"[^abc].txt", "d.txt", false, true},
    {"[a-c]x", "bx", false, true},
    {"[a-c]x", "dx", false, false},
    {"[]]", "]", false, true},
    {"[!]]", "a", false, true},
    {"[a-]", "-", false, true},
    {"[", "[", false, true},
    {"a[b", "a[b", false, true},
    {"\\*", "*", false, true},
    {"\\*", "a", false, false},
    {"[\\]]", "]", false, true},
    {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", false, true},
    // with pathName, no wildcard crosses "/"
    {"*", "a/b", false, true},
    {"*", "a/b", true, false},
    {"a/*", "a/b", true, true},
    {"a/*", "a/b/c", true, false},
    {"a?b", "a/b", true, false},
    {"a[/]b", "a/b", true, false},
    {"a[!x]b", "a/b", true, false},
    {"*/*.css", "site/x.css", true, true},
    {"*/*.css", "site/deep/x.css", true, false},
    {"docs/*", "docs/", true, true},
    {"*\\/", "a/", true, true},
    // a long run of stars and near-misses ends quickly
    {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
};

TEST(Glob, Cases) {
  for (const TGlobCase &c : GlobCases) {
    EXPECT_EQ(GlobMatch(c.Pattern, c.Text, c.PathName), c.Match)
        << "'" << c.Pattern << "' on '" << c.Text << "'" << (c.PathName ? " (path)" : "");
  }
}

#ifndef _WIN32
// Patterns and names over a small alphabet that holds every special
// character, drawn from a fixed seed: the same verdicts as fnmatch.
TEST(Glob, AgreesWithTheCLibrary) {
  constexpr char Alphabet[] = "ab/*?[]!-\\.";
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const auto draw = [&](std::size_t maxLength, const char *letters, std::size_t count) {
    std::string s(next() % (maxLength + 1), ' ');
    for (char &ch : s) {
      ch = letters[next() % count];
    }
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = draw(6, Alphabet, sizeof Alphabet - 1);
    const std::string text = draw(6, "ab/.[]-", 7);
    for (const bool pathName : {false, true}) {
      // glibc's "*" looks no further than the next "/" when the pattern
      // goes on with an escaped "\/", which POSIX matches as "/" (a row of
      // the table holds it).
      if (pathName && pattern.find("\\/") != std::string::npos) {
        continue;
      }
      const bool expected = fnmatch(pattern.c_str(), text.c_str(), pathName ? FNM_PATHNAME : 0) == 0;
      ASSERT_EQ(GlobMatch(pattern, text, pathName), expected)
          << "'" << pattern << "' on '" << text << "'" << (pathName ? " (path)" : "");
    }
  }
}
#endif

} // namespace
