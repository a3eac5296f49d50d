/*
 * Tests TFileRules, which takes a root name, an extract list and an execute list of
 * space-separated extensions and decides how an in-page link is handled and where a requested path
 * is looked for, first beside the program and then in the package. Table rows drive Link and
 * OpenTarget through the Rules helper, whose program folder is /opt/app/. Further tests cover the
 * static path helpers, the case-ignoring removal of the root name and the single code point case
 * mapping functions.
 */
#include "site/FileRules.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "util/CaseMapping.h"

namespace velmora {
namespace {

// Ends in a slash, so each expected local path in the rows is this prefix followed directly by the
// relative path.
constexpr std::string_view ProgramDir = "/opt/app/";

// Arguments go to TFileRules in the order root name, extract list, execute list.
TFileRules Rules(std::string root, std::string extract, std::string execute) {
  return TFileRules({std::move(root), std::move(extract), std::move(execute)}, std::string(ProgramDir));
}

// One Link case; the last three fields default to the lists zip mp3 mp4 and exe and the root site,
// and rows override them in that order after LocalCandidate.
struct TLinkRow {
  const char *Name;
  std::string_view Url;
  bool Taken;
  std::string_view Extension;
  std::string_view PackagePath = "";
  // SaveOffers counts the extract list elements that name the extension, ExecuteRuns those of the
  // execute list: exe exe gives 2, and one exe in each list gives 1 and 1.
  std::size_t SaveOffers = 0;
  std::size_t ExecuteRuns = 0;
  // The program folder plus the package path with every case-ignoring occurrence of the root name
  // removed and double slashes collapsed: x/site/y.exe becomes x//y.exe, then x/y.exe, then
  // /opt/app/x/y.exe; empty when the path climbs above the folder.
  std::string_view LocalCandidate = "";
  const char *Extract = "zip mp3 mp4";
  const char *Execute = "exe";
  const char *Root = "site";
};

// The scheme matches in any case but only at the start; the extension is the text after the last
// dot, compared with its case and not percent-decoded, so ZIP and zip?x=1 name nothing; empty
// elements from extra spaces name nothing; a backslash after the dot leaves no extension.
const TLinkRow LinkRows[] = {
    {"Executable", "vel://site/setup.exe", true, "exe", "site/setup.exe", 0, 1, "/opt/app/setup.exe"},
    {"SchemeAndRootInAnyCase", "VEL://SITE/tools/setup.exe", true, "exe", "SITE/tools/setup.exe", 0, 1,
     "/opt/app/tools/setup.exe"},
    {"RootNameWhereverItStands", "vel://x/site/y.exe", true, "exe", "x/site/y.exe", 0, 1, "/opt/app/x/y.exe"},
    {"RootNameOutsideAscii", "vel://CAF\xC3\x89/x.exe", true, "exe", "CAF\xC3\x89/x.exe", 0, 1, "/opt/app/x.exe", "zip",
     "exe", "Caf\xC3\xA9"},
    {"DoubledSlashesCollapse", "vel://site/a//b.exe", true, "exe", "site/a//b.exe", 0, 1, "/opt/app/a/b.exe"},
    {"NoLocalFileAboveTheProgram", "vel://site/../outside.exe", true, "exe", "site/../outside.exe", 0, 1, ""},
    {"SavedExtension", "vel://site/file.zip", true, "zip", "site/file.zip", 1, 0},
    {"NotPercentDecoded", "vel://site/my%20file.zip", true, "zip", "site/my%20file.zip", 1, 0, "", "zip", ""},
    {"BothListsNameIt", "vel://site/setup.exe", true, "exe", "site/setup.exe", 1, 1, "/opt/app/setup.exe", "exe",
     "exe"},
    {"OncePerNamingElement", "vel://site/setup.exe", true, "exe", "site/setup.exe", 2, 0, "", "exe exe", ""},
    {"EmptyElementsLeaveTheOthers", "vel://site/setup.exe", true, "exe", "site/setup.exe", 0, 1, "/opt/app/setup.exe",
     "zip ", " exe "},
    {"LetterCaseOfTheExtensionCounts", "vel://site/data.ZIP", false, "ZIP"},
    {"QueryBelongsToTheExtension", "vel://site/file.zip?x=1", false, "zip?x=1"},
    {"EmptyElementsNameNothing", "vel://site/docs", false, "", "", 0, 0, "", "zip  mp3 ", "exe "},
    {"WebAddress", "https://example.com/setup.exe", false, ""},
    {"SchemeOnlyAtTheStart", "x-vel://site/setup.exe", false, ""},
    {"AboutBlank", "about:blank", false, ""},
    {"EmptySettingsTakeNothing", "vel://site/setup.exe", false, "", "", 0, 0, "", "", ""},
    {"BackslashEndsNoExtension", "vel://site/a.exe\\b", false, ""},
};

class FileRulesLink : public ::testing::TestWithParam<TLinkRow> {};

// In every row Taken is true just when one of the two counts is non-zero.
TEST_P(FileRulesLink, TakesWhatAListNames) {
  const TLinkRow &row = GetParam();
  const TLinkRequest link = Rules(row.Root, row.Extract, row.Execute).Link(row.Url);
  EXPECT_EQ(link.Taken(), row.Taken);
  EXPECT_EQ(link.Extension, row.Extension);
  EXPECT_EQ(link.SaveOffers, row.SaveOffers);
  EXPECT_EQ(link.ExecuteRuns, row.ExecuteRuns);
  // PackagePath and LocalCandidate are only compared for taken links; untaken rows leave those
  // fields unchecked.
  if (row.Taken) {
    EXPECT_EQ(link.PackagePath, row.PackagePath);
    EXPECT_EQ(link.LocalCandidate, row.LocalCandidate);
  }
}

INSTANTIATE_TEST_SUITE_P(FileRules, FileRulesLink, ::testing::ValuesIn(LinkRows),
                         [](const ::testing::TestParamInfo<TLinkRow> &param) { return param.param.Name; });

// The filter is the extension upper-cased, a bar, then *. and the extension as given; in the
// second case only the ASCII letters change and the multi-byte bytes stay as written.
TEST(FileRules, SaveFilterNamesTheExtensionInCapitals) {
  TLinkRequest link;
  link.Extension = "tar.gz";
  EXPECT_EQ(link.SaveFilter(), "TAR.GZ|*.tar.gz");
  link.Extension = "caf\xC3\xA9";
  EXPECT_EQ(link.SaveFilter(), "CAF\xC3\xA9|*.caf\xC3\xA9");
}

// Path is a std::string, not a string_view, so rows built with embedded NUL bytes keep their full
// length.
struct TOpenRow {
  const char *Name;
  std::string Path;
  bool NamesNothing;
  std::string_view Local;
  std::string_view PackagePath;
};

// Leading and trailing slashes are dropped for the local path; .. is kept while it stays inside
// the folder, and once it climbs out Local is empty but PackagePath remains; a NUL anywhere sets
// NamesNothing with both paths empty.
const TOpenRow OpenRows[] = {
    {"SideSlashesGo", "/docs/manual.pdf/", false, "/opt/app/docs/manual.pdf", "site/docs/manual.pdf"},
    {"DotDotThatStaysInside", "docs/../docs/m.pdf", false, "/opt/app/docs/../docs/m.pdf", "site/docs/../docs/m.pdf"},
    {"DotDotThatClimbsOut", "../secret.pdf", false, "", "site/../secret.pdf"},
    {"DotDotAfterDots", "./a/./../../x", false, "", "site/./a/./../../x"},
    {"TheProgramFolderItself", "/", false, "/opt/app/", "site/"},
    {"NulAfterDotDot", std::string("..\0", 3), true, "", ""},
    {"NulBeforeAnotherExtension", std::string("sub/x.sh\0.txt", 13), true, "", ""},
};

class FileRulesOpen : public ::testing::TestWithParam<TOpenRow> {};

// Both lists are empty here, since only the root name affects OpenTarget; PackagedPath must give
// the same package path as OpenTarget.
TEST_P(FileRulesOpen, LocalFirstThenThePackage) {
  const TOpenRow &row = GetParam();
  const TFileRules rules = Rules("site", "", "");
  const TOpenFileTarget target = rules.OpenTarget(row.Path);
  EXPECT_EQ(target.NamesNothing, row.NamesNothing);
  EXPECT_EQ(target.Local, row.Local);
  EXPECT_EQ(target.PackagePath, row.PackagePath);
  EXPECT_EQ(rules.PackagedPath(row.Path), row.PackagePath);
}

INSTANTIATE_TEST_SUITE_P(FileRules, FileRulesOpen, ::testing::ValuesIn(OpenRows),
                         [](const ::testing::TestParamInfo<TOpenRow> &param) { return param.param.Name; });

// A folder given without a trailing slash gets one, so the joined path is /opt/app/a and never
// /opt/appa.
TEST(FileRules, ProgramFolderGetsItsSlash) {
  EXPECT_EQ(TFileRules({"site", "", ""}, "/opt/app").ProgramDir(), "/opt/app/");
  EXPECT_EQ(TFileRules({"site", "", ""}, "/opt/app").OpenTarget("a").Local, "/opt/app/a");
}

// ClimbsOut counts depth by segment: a/../.. goes above the start, empty segments in //.. count
// for nothing, and ... is an ordinary name. CollapseDoubleSlashes turns each non-overlapping //
// into / in one pass, so a///b keeps a double slash. SafeExtension replaces slashes and NUL bytes
// with underscores.
TEST(FileRules, PathRules) {
  constexpr std::pair<std::string_view, bool> climbs[] = {
      {"", false},         {"a/..", false}, {"..", true},           {"a/../..", true},
      {"a/./../b", false}, {"//..", true},  {"a/b/../../..", true}, {"...", false},
  };
  for (const auto &[path, out] : climbs) {
    EXPECT_EQ(TFileRules::ClimbsOut(path), out) << path;
  }
  constexpr std::pair<std::string_view, std::string_view> collapse[] = {
      {"a//b", "a/b"}, {"a///b", "a//b"}, {"////", "//"}, {"/a/", "/a/"}, {"", ""},
  };
  for (const auto &[text, out] : collapse) {
    EXPECT_EQ(TFileRules::CollapseDoubleSlashes(text), out) << text;
  }
  EXPECT_EQ(TFileRules::SafeExtension(std::string_view(".a/b\0c", 6)), ".a_b_c");
  EXPECT_TRUE(TFileRules::HoldsNul(std::string_view("a\0", 2)));
  EXPECT_FALSE(TFileRules::HoldsNul("a"));
}

// Removes every non-overlapping match, compared one character at a time through case mapping; an
// empty pattern removes nothing. In ssite the first s starts no match and stays; in the last row
// the pattern matches the first two characters and leaves the third.
TEST(FileRules, RemoveAllNoCase) {
  const struct {
    std::string_view Text;
    std::string_view Pattern;
    std::string_view Out;
  } rows[] = {
      {"site/a/SITE/b", "Site", "/a//b"},
      {"sitesite", "site", ""},
      {"ssite", "site", "s"},
      {"abc", "", "abc"},
      {"CAF\xC3\x89/x", "caf\xC3\xA9", "/x"},
      {"\xC5\xBFite/x", "SITE", "/x"}, // long s: upper-case S
      {"a\xFF"
       "b",
       "\xFF", "ab"},                                 // a malformed byte matches itself
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T", "\xC3\xA9"}, // one character at a time, left to right
  };
  for (const auto &row : rows) {
#ifdef _WIN32
    // Windows' invariant case mapping does not take the long s to S.
    if (std::string_view(row.Text).starts_with("\xC5\xBF")) {
      continue;
    }
#endif
    EXPECT_EQ(TFileRules::RemoveAllNoCase(row.Text, row.Pattern), row.Out) << row.Text;
  }
}

// Each function maps one code point to one; where no single code point mapping exists, as for
// sharp s or a lone surrogate, the input comes back unchanged.
TEST(CaseMapping, SimpleMappingsWhateverTheLocale) {
  constexpr std::array<std::array<char32_t, 3>, 7> rows{{
      // character, upper, lower
      {U'a', U'A', U'a'},
      {U'Z', U'Z', U'z'},
      {U'1', U'1', U'1'},
      {0xE9, 0xC9, 0xE9},       // é
      {0x3C9, 0x3A9, 0x3C9},    // omega
      {0xDF, 0xDF, 0xDF},       // sharp s has no one-character capital
      {0xD800, 0xD800, 0xD800}, // a lone surrogate stays
  }};
  for (const auto &[ch, upper, lower] : rows) {
    EXPECT_EQ(SimpleUpper(ch), upper) << static_cast<unsigned>(ch);
    EXPECT_EQ(SimpleLower(ch), lower) << static_cast<unsigned>(ch);
  }
}

} // namespace
} // namespace velmora
