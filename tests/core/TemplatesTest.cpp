// Template inclusion over packages made at test time: which directives are
// expanded, the runs that follow, the exact bytes that come back, fragments
// that include themselves (stopped where they repeat, the rest expanded),
// large and deeply nested pages that expand whole, and the last-guard bounds
// that keep what was replaced.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "site/Templates.h"
#include "support/TestSite.h"

using namespace velmora;
using namespace std::string_view_literals;
using velmora::testing::PackedEntry;
using velmora::testing::StreamBytes;
using velmora::testing::TTestSite;
using velmora::testing::TTestZipEntry;

namespace {

TTestZipEntry Locked(std::string name, std::string data) {
  TTestZipEntry entry = PackedEntry(std::move(name), std::move(data));
  entry.Password = "not the package password";
  return entry;
}

std::string HighBytes(int first, int last) {
  std::string s;
  for (int b = first; b <= last; ++b) {
    s += static_cast<char>(b);
  }
  return s;
}

TTestSite &Site() {
  static TTestSite site({
      PackedEntry("site/head.html", "<h1>H</h1>"),
      PackedEntry("site/parts/menu.html", "<ul>M</ul>"),
      PackedEntry("site/docs/parts/menu.html", "WRONG"),
      PackedEntry("site/menu.txt", "TXT"),
      PackedEntry("site/Menu.HTML", "UPPER"),
      PackedEntry("site/nested.html", "[<!--template:head.html-->]"),
      PackedEntry("site/upper.html", "U<!--TEMPLATE:head.html-->"),
      PackedEntry("site/cp1252.html", HighBytes(0x80, 0x9F)),
      // Names as the reader gives them: UTF-8 of the characters that the
      // page's bytes decode to under Windows-1252.
      PackedEntry("site/x\xC3\xA2\xE2\x82\xAC\xC2\xA8y.html", "LS"),
      PackedEntry("site/x\xC3\x82\xE2\x80\xA6y.html", "NEL"),
      PackedEntry("site/\xC3\xA9.html", "E"),
      PackedEntry("site/\xC3\xBF.html", "Y"),
      Locked("site/locked.html", "SECRET"),
      PackedEntry("site/self.html", "S<!--template:self.html-->"),
      PackedEntry("site/a.html", "A<!--template:b.html-->"),
      PackedEntry("site/b.html", "B<!--template:a.html-->"),
      PackedEntry("site/double.html", "<!--template:double.html--><!--template:double.html-->"),
      PackedEntry("site/grow1.html", "<!--template:grow2.html--><!--template:grow1.html-->"),
      PackedEntry("site/grow2.html", "<!--template:grow2.html-->+"),
      PackedEntry("site/loop.html", "L<!--template:loop.html--><!--template:head.html-->"),
      PackedEntry("site/selfcase.html", "s<!--template:SELFCASE.html-->"),
      PackedEntry("site/left.html", "(<!--template:nested.html-->)"),
      PackedEntry("site/big.html", std::string(40, 'x')),
      PackedEntry("site/accents.html", std::string(20, '\xE9')),
      // Each level includes the next one twice: the page doubles every run.
      PackedEntry("site/pow0.html", "<!--template:pow1.html--><!--template:pow1.html-->"),
      PackedEntry("site/pow1.html", "<!--template:pow2.html-->|<!--template:pow2.html-->"),
      PackedEntry("site/pow2.html", "<!--template:pow3.html-->||<!--template:pow3.html-->"),
      PackedEntry("site/pow3.html", "<!--template:pow4.html-->|||<!--template:pow4.html-->"),
      PackedEntry("site/pow4.html", "<!--template:pow5.html-->||||<!--template:pow5.html-->"),
      PackedEntry("site/pow5.html", "<!--template:pow6.html-->|||||<!--template:pow6.html-->"),
      PackedEntry("site/pow6.html", "<!--template:pow7.html-->||||||<!--template:pow7.html-->"),
      PackedEntry("site/pow7.html", "<!--template:pow8.html-->|||||||<!--template:pow8.html-->"),
      PackedEntry("site/pow8.html", "<!--template:pow9.html-->||||||||<!--template:pow9.html-->"),
      PackedEntry("site/pow9.html", "<!--template:pow10.html-->|||||||||<!--template:pow10.html-->"),
      PackedEntry("site/pow10.html", "<!--template:pow11.html-->||||||||||<!--template:pow11.html-->"),
      PackedEntry("site/pow11.html", "<!--template:pow12.html-->|||||||||||<!--template:pow12.html-->"),
      PackedEntry("site/pow12.html", "<!--template:pow13.html-->||||||||||||<!--template:pow13.html-->"),
      PackedEntry("site/pow13.html", "<!--template:pow14.html-->|||||||||||||<!--template:pow14.html-->"),
      PackedEntry("site/pow14.html", "<!--template:pow15.html-->||||||||||||||<!--template:pow15.html-->"),
      PackedEntry("site/pow15.html", "<!--template:pow16.html-->|||||||||||||||<!--template:pow16.html-->"),
      PackedEntry("site/pow16.html", "end"),
  });
  return site;
}

std::string Expand(std::string_view page, TTemplateLimits limits = {}) {
  TMemoryStream stream;
  stream.WriteBuffer(AsBytes(page));
  TTemplateIncluder(Site().Kit(), "site", limits).IncludeTemplates("site/page.html", stream);
  return StreamBytes(stream);
}

struct TDirectiveCase {
  const char *Name;
  std::string_view Page;
  std::string_view Expected; // empty: the page comes back unchanged
};

constexpr TDirectiveCase DirectiveCases[] = {
    {"Expanded", "a<!--template:head.html-->b", "a<h1>H</h1>b"},
    {"NoDirective", "<p>plain</p>", ""},
    {"CapitalsOnlyAreNotLookedAt", "<!--TEMPLATE:head.html-->", ""},
    {"CapitalsExpandedBesideALowercaseDirective", "<!--TEMPLATE:head.html-->|<!--template:menu.txt-->",
     "<h1>H</h1>|<!--template:menu.txt-->"},
    {"MarkAtTheVeryEnd", "<!--TEMPLATE:head.html--><!--template", "<h1>H</h1><!--template"},
    {"MarkCutShort", "<!--TEMPLATE:head.html--><!--templat", ""},
    {"MarkWithoutItsOpeningBracket", "<!--TEMPLATE:head.html-->!--template", ""},
    {"OccurrencesReplacedWithoutRegardToCase", "<!--template:head.html-->|<!--TEMPLATE:HEAD.HTML-->",
     "<h1>H</h1>|<h1>H</h1>"},
    {"NonAsciiLettersComparedWithoutCase", "<!--template:\xE9.html-->|<!--TEMPLATE:\xC9.HTML-->", "E|E"},
    {"WindowsCasePairOutsideLatin1", "<!--template:\xFF.html-->|<!--template:\x9F.html-->", "Y|Y"},
    {"TxtRefused", "<!--template:menu.txt-->", ""},
    {"UpperCaseExtensionRefused", "<!--template:Menu.HTML-->", ""},
    {"SpaceAfterColonStaysInPath", "<!--template: head.html-->", ""},
    {"SpacesBeforeEndTrimmed", "<!--template:head.html   -->", "<h1>H</h1>"},
    {"ControlCharactersTrimmed", "<!--template:head.html\t\x01-->", "<h1>H</h1>"},
    {"NamesRelativeToRoot", "<!--template:parts/menu.html-->", "<ul>M</ul>"},
    {"DotSegmentsNotInterpreted", "<!--template:parts/../head.html-->", ""},
    // Split just before the end: the break would be trimmed from the path.
    {"SplitByLineFeed", "<!--template:head.html\n-->", ""},
    {"SplitByCarriageReturn", "<!--template:head.html\r-->", ""},
    {"SplitByCrLf", "<!--template:head.html\r\n-->", ""},
    {"SplitByVerticalTab", "<!--template:head.html\v-->", ""},
    {"SplitByFormFeed", "<!--template:head.html\f-->", ""},
    // A UTF-8 page is read through Windows-1252: the bytes of U+2028 and
    // U+0085 are ordinary characters there, not line breaks.
    {"Utf8LineSeparatorIsNoBreak", "<!--template:x\xE2\x80\xA8y.html-->", "LS"},
    {"Utf8NextLineIsNoBreak", "<!--template:x\xC2\x85y.html-->", "NEL"},
    {"Duplicates", "<!--template:head.html-->|<!--template:head.html-->", "<h1>H</h1>|<h1>H</h1>"},
    {"InsertedOccurrenceReplacedLater", "<!--template:nested.html--><!--template:head.html-->",
     "[<h1>H</h1>]<h1>H</h1>"},
    {"NestedRun", "<!--template:nested.html-->", "[<h1>H</h1>]"},
    {"FirstDirectiveMissingStopsRuns", "<!--template:missing.html--><!--template:nested.html-->",
     "<!--template:missing.html-->[<!--template:head.html-->]"},
    {"FirstDirectiveRefusedStopsRuns", "<!--template:menu.txt--><!--template:nested.html-->",
     "<!--template:menu.txt-->[<!--template:head.html-->]"},
    {"LaterRunNeedsLowercaseMark", "<!--template:upper.html-->", "U<!--TEMPLATE:head.html-->"},
    {"Utf8PageWithMissingTarget", "caf\xC3\xA9 \xE2\x82\xAC <!--template:missing.html--> \xF0\x9F\x98\x80", ""},
    {"Utf8PageExpanded", "caf\xC3\xA9<!--template:head.html-->\xE2\x82\xAC", "caf\xC3\xA9<h1>H</h1>\xE2\x82\xAC"},
    {"Windows1252BytesSurvive", "\x80\x81\x8D\x8F\x90\x9D\x9F<!--template:cp1252.html-->\xFF",
     "\x80\x81\x8D\x8F\x90\x9D\x9F\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
     "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F\xFF"},
    {"NulBytesSurvive", "\0a<!--template:head.html-->\0"sv, "\0a<h1>H</h1>\0"sv},
    {"UndecodableFragmentInsertsWhatWasDelivered", "a<!--template:locked.html-->b", "ab"},
};

void PrintTo(const TDirectiveCase &c, std::ostream *os) {
  *os << c.Name;
}

class DirectiveTest : public ::testing::TestWithParam<TDirectiveCase> {};

TEST_P(DirectiveTest, Expands) {
  const TDirectiveCase &c = GetParam();
  EXPECT_EQ(Expand(c.Page), c.Expected.empty() ? c.Page : c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Templates, DirectiveTest, ::testing::ValuesIn(DirectiveCases),
                         [](const ::testing::TestParamInfo<TDirectiveCase> &param) {
                           return std::string(param.param.Name);
                         });

struct TCycleCase {
  const char *Name;
  std::string_view Page;
  std::string_view Expected;
};

constexpr TCycleCase CycleCases[] = {
    {"Direct", "<!--template:self.html-->", "S<!--template:self.html-->"},
    {"Indirect", "<!--template:a.html-->", "AB<!--template:a.html-->"},
    {"IndirectBesideOtherDirectives", "<!--template:a.html-->|<!--template:head.html-->",
     "AB<!--template:a.html-->|<h1>H</h1>"},
    {"RestOfTheFragmentExpanded", "<!--template:loop.html-->", "L<!--template:loop.html--><h1>H</h1>"},
    // The same entry under another spelling of its name is the same fragment.
    {"SameEntryOtherLetterCase", "<!--template:selfcase.html-->", "s<!--template:SELFCASE.html-->"},
    {"FragmentIncludingItselfTwice", "<!--template:double.html-->",
     "<!--template:double.html--><!--template:double.html-->"},
    {"CycleBehindAnotherFragment", "<!--template:grow1.html-->",
     "<!--template:grow2.html-->+<!--template:grow1.html-->"},
    // A page that names a fragment is not itself on any chain.
    {"PageDirectiveInsideFragmentText", "<!--template:a.html--><!--template:b.html-->",
     "AB<!--template:a.html-->BA<!--template:b.html-->"},
    // One fragment reached along two chains is no cycle.
    {"SameFragmentOnTwoChains", "<!--template:left.html--><!--template:nested.html-->", "([<h1>H</h1>])[<h1>H</h1>]"},
};

void PrintTo(const TCycleCase &c, std::ostream *os) {
  *os << c.Name;
}

class CycleTest : public ::testing::TestWithParam<TCycleCase> {};

// The default bounds lie far beyond these pages, so each stops where its
// fragment would repeat and nowhere else.
TEST_P(CycleTest, StopsAtTheRepeat) {
  const TCycleCase &c = GetParam();
  EXPECT_EQ(Expand(c.Page), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Templates, CycleTest, ::testing::ValuesIn(CycleCases),
                         [](const ::testing::TestParamInfo<TCycleCase> &param) {
                           return std::string(param.param.Name);
                         });

constexpr std::size_t Unlimited = std::numeric_limits<std::size_t>::max();
constexpr int UnlimitedRuns = std::numeric_limits<int>::max();

struct TBoundCase {
  const char *Name;
  std::string_view Page;
  TTemplateLimits Limits;
  std::string_view Expected;
};

// Work as the bound counts it: each run the page's text, each directive
// visited 1024 plus its fragment's bytes, each replacement the text it
// searches.
constexpr TBoundCase BoundCases[] = {
    {"RunsKeepTheLastRun", "<!--template:nested.html-->", {1, Unlimited, Unlimited, 0}, "[<!--template:head.html-->]"},
    // The first replacement takes 15 bytes off, the second would add 16.
    {"GrowthKeepsEarlierDirectives",
     "<!--template:head.html--><!--template:big.html-->",
     {UnlimitedRuns, 0, Unlimited, 0},
     "<h1>H</h1><!--template:big.html-->"},
    // Each replacement adds 16 bytes: two fit in 40, the third does not.
    {"GrowthKeepsEarlierOccurrences",
     "<!--template:big.html-->|<!--template:big.html-->|<!--template:big.html-->",
     {UnlimitedRuns, 40, Unlimited, 0},
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx|<!--template:big.html-->"},
    // Growth is counted in bytes of UTF-8 text: the fragment's 20 bytes,
    // fewer than the directive's 28, are 40 bytes of text.
    {"GrowthCountsUtf8Bytes",
     "<!--template:accents.html-->",
     {UnlimitedRuns, 11, Unlimited, 0},
     "<!--template:accents.html-->"},
    {"GrowthEnoughInUtf8Bytes",
     "<!--template:accents.html-->",
     {UnlimitedRuns, 12, Unlimited, 0},
     "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9"},
    // 56 + 1034 + 56 for the first directive, then 1034 + 41 for the second.
    {"WorkKeepsEarlierDirectives",
     "<!--template:head.html--><!--template:parts/menu.html-->",
     {UnlimitedRuns, Unlimited, 1500, 0},
     "<h1>H</h1><!--template:parts/menu.html-->"},
    {"WorkEnoughForBoth",
     "<!--template:head.html--><!--template:parts/menu.html-->",
     {UnlimitedRuns, Unlimited, 2221, 0},
     "<h1>H</h1><ul>M</ul>"},
    {"WorkShortOfTheSecondReplacement",
     "<!--template:head.html--><!--template:parts/menu.html-->",
     {UnlimitedRuns, Unlimited, 2220, 0},
     "<h1>H</h1><!--template:parts/menu.html-->"},
    // 1105 for the first run; the second needs 1088 more.
    {"WorkKeepsTheLastRun",
     "<!--template:nested.html-->",
     {UnlimitedRuns, Unlimited, 1500, 0},
     "[<!--template:head.html-->]"},
    // The work limit is at least this many times the page's text.
    {"WorkPerByteOfThePage", "<!--template:nested.html-->", {UnlimitedRuns, Unlimited, 0, 100}, "[<h1>H</h1>]"},
};

void PrintTo(const TBoundCase &c, std::ostream *os) {
  *os << c.Name;
}

class BoundTest : public ::testing::TestWithParam<TBoundCase> {};

TEST_P(BoundTest, KeepsWhatWasReplaced) {
  const TBoundCase &c = GetParam();
  EXPECT_EQ(Expand(c.Page, c.Limits), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Templates, BoundTest, ::testing::ValuesIn(BoundCases),
                         [](const ::testing::TestParamInfo<TBoundCase> &param) {
                           return std::string(param.param.Name);
                         });

// Fragments that include the next level twice, 16 levels deep, would make
// the page more than 2^16 directives long; the growth bound ends it, with
// the directives replaced so far kept.
TEST(Templates, PageGrowingByPowersStopsAtTheGrowthBound) {
  const std::string page = "<!--template:pow0.html-->";
  constexpr std::size_t growth = 64 << 10;
  const std::string expanded = Expand(page, {UnlimitedRuns, growth});
  EXPECT_LE(expanded.size(), page.size() + growth);
  EXPECT_GT(expanded.size(), growth / 2);
  EXPECT_EQ(expanded.rfind("<!--template:pow", 0), 0u) << expanded.substr(0, 80);
  EXPECT_EQ(expanded.find("end"), std::string::npos);
}

// Pages far larger or deeper than the small ones above, against a package of
// their own made once: they expand whole under the default bounds.
class TemplatesLargeTest : public ::testing::Test {
protected:
  static constexpr int Includes = 130;
  static constexpr int ChainLength = 70;
  static constexpr std::size_t HugeSize = std::size_t{17} << 20;

  static std::string IncludeName(int i) { return "inc/" + std::to_string(i) + ".html"; }
  static std::string IncludeText(int i) { return "<b>" + std::to_string(i) + "</b>"; }
  static std::string ChainName(int i) { return "chain/" + std::to_string(i) + ".html"; }
  static std::string Directive(const std::string &name) { return "<!--template:" + name + "-->"; }

  static TTestSite &LargeSite() {
    static TTestSite site([] {
      std::vector<TTestZipEntry> entries;
      for (int i = 0; i < Includes; ++i) {
        entries.push_back(PackedEntry("site/" + IncludeName(i), IncludeText(i)));
      }
      // chain/0 includes chain/1, and so on: 70 includes nested in each other.
      for (int i = 0; i < ChainLength; ++i) {
        entries.push_back(PackedEntry("site/" + ChainName(i), "(" + std::to_string(i) + Directive(ChainName(i + 1))));
      }
      entries.push_back(PackedEntry("site/" + ChainName(ChainLength), "end"));
      entries.push_back(PackedEntry("site/one.html", "<p>one</p>"));
      return entries;
    }());
    return site;
  }

  static std::string HugeText() {
    std::string text;
    text.reserve(HugeSize);
    for (std::size_t line = 0; text.size() < HugeSize; ++line) {
      text += "<p>line " + std::to_string(line) + " of a large fragment</p>\n";
    }
    text.resize(HugeSize);
    return text;
  }

  // The large fragment alone, so that only the test that needs it packs it.
  static TTestSite &HugeSite() {
    static TTestSite site({PackedEntry("site/huge.html", HugeText())});
    return site;
  }

  static std::string ExpandLarge(std::string_view page, TTemplateLimits limits = {}, TTestSite &site = LargeSite()) {
    TMemoryStream stream;
    stream.WriteBuffer(AsBytes(page));
    TTemplateIncluder(site.Kit(), "site", limits).IncludeTemplates("site/page.html", stream);
    return StreamBytes(stream);
  }

  // Filler of the given size in bytes: text as a site holds it.
  static std::string Filler(std::string_view piece, std::size_t size) {
    std::string out;
    while (out.size() + piece.size() <= size) {
      out += piece;
    }
    return out;
  }
};

TEST_F(TemplatesLargeTest, HalfMegabytePageWithManyDistinctIncludes) {
  const std::string filler = Filler("<p>Some ordinary text of the page.</p>\n", (512 << 10) / (Includes + 1));
  std::string page = filler;
  std::string expected = filler;
  for (int i = 0; i < Includes; ++i) {
    page += Directive(IncludeName(i)) + filler;
    expected += IncludeText(i) + filler;
  }
  const std::string expanded = ExpandLarge(page);
  EXPECT_EQ(expanded.size(), expected.size());
  EXPECT_TRUE(expanded == expected);
  EXPECT_EQ(expanded.find("<!--template"), std::string::npos);
}

// The page's bytes are UTF-8, each read as one character of the ANSI code
// page, so its text is about twice as long as its bytes: the growth bound
// counts text on both sides.
TEST_F(TemplatesLargeTest, LargeNonAsciiPageWithOneFragment) {
  const std::string filler = Filler("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xC3\xA9t\xC3\xA9 ", 32 << 10);
  const std::string page = filler + Directive("one.html") + filler;
  EXPECT_EQ(ExpandLarge(page, {std::numeric_limits<int>::max(), 4096}), filler + "<p>one</p>" + filler);
  EXPECT_EQ(ExpandLarge(page), filler + "<p>one</p>" + filler);
}

TEST_F(TemplatesLargeTest, SingleLargeFragment) {
  const std::string expanded = ExpandLarge("<div>" + Directive("huge.html") + "</div>", {}, HugeSite());
  ASSERT_EQ(expanded.size(), 5 + HugeSize + 6);
  EXPECT_TRUE(expanded == "<div>" + HugeText() + "</div>");
}

TEST_F(TemplatesLargeTest, LongChainOfNestedIncludes) {
  std::string expected;
  for (int i = 0; i < ChainLength; ++i) {
    expected += "(" + std::to_string(i);
  }
  expected += "end";
  EXPECT_EQ(ExpandLarge(Directive(ChainName(0))), expected);
  // Each level takes one run: a run limit one short leaves the last directive.
  EXPECT_EQ(ExpandLarge(Directive(ChainName(0)), {ChainLength}),
            expected.substr(0, expected.size() - 3) + Directive(ChainName(ChainLength)));
}

struct TExtensionCase {
  std::string_view Path;
  std::string_view Extension;
  bool IsPage;
};

constexpr TExtensionCase ExtensionCases[] = {
    {"site/index.html", ".html", true},
    {"site/index.htm", ".htm", true},
    {"site/index.HTM", ".HTM", false},
    {"site/index.Html", ".Html", false},
    {"site/index.html5", ".html5", false},
    {"site/a.b/c", ".b/c", false},
    {"site/a.html/", ".html/", false},
    {"site/a.html\\b", "", false},
    {"site/a.html:b", "", false},
    {"c:\\site.x\\index", "", false},
    {"site/index", "", false},
    {"", "", false},
    {".html", ".html", true},
};

TEST(Templates, ExtensionRule) {
  for (const TExtensionCase &c : ExtensionCases) {
    EXPECT_EQ(PackagePathExtension(c.Path), c.Extension) << c.Path;
    EXPECT_EQ(IsTemplatePage(c.Path), c.IsPage) << c.Path;
  }
}

TEST(Templates, FindTemplateFile) {
  const TTemplateIncluder includer(Site().Kit(), "site");
  EXPECT_EQ(includer.FindTemplateFile("site/head.html"), Site().Kit().FindFile("site/head.html"));
  EXPECT_GE(includer.FindTemplateFile("site/HEAD.html"), 0);  // the lookup ignores ASCII case
  EXPECT_EQ(includer.FindTemplateFile("site/Menu.HTML"), -1); // held, but refused by its extension
  EXPECT_EQ(includer.FindTemplateFile("site/menu.txt"), -1);
  EXPECT_EQ(includer.FindTemplateFile("site/missing.html"), -1);
}

} // namespace
