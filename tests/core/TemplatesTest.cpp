// Template inclusion over packages made at test time: which directives are
// expanded, the runs that follow, the exact bytes that come back, and the
// bounds that stop a fragment that includes itself.
#include <gtest/gtest.h>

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

std::string Repeat(std::string_view s, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += s;
  }
  return out;
}

// A fragment that includes itself stops at the run limit, or earlier at the
// size or work limit; the page comes back as the last whole run left it.
TEST(Templates, SelfIncludingFragmentsStop) {
  const std::string self = "<!--template:self.html-->";
  EXPECT_EQ(Expand(self), Repeat("S", 64) + self);
  EXPECT_EQ(Expand(self, {3}), "SSS" + self);
  EXPECT_EQ(Expand("<!--template:a.html-->"), Repeat("AB", 32) + "<!--template:a.html-->");

  // Each run doubles the directives once per directive it visits: 2, 8, then
  // 2048 in the third run, which passes 4 KB and is abandoned.
  const std::string twice = "<!--template:double.html-->";
  EXPECT_EQ(Expand(twice, {64, 4096}), Repeat(twice, 8));
  const std::string doubled = Expand(twice);
  EXPECT_LE(doubled.size(), twice.size() + (std::size_t{16} << 20));
  EXPECT_EQ(doubled.size() % twice.size(), 0u);

  // Every run searches the whole page once, so a small work limit ends the
  // growing page before the run limit does.
  const std::string worked = Expand(self, {64, 1u << 20, 1024});
  const std::size_t runs = worked.size() - self.size();
  EXPECT_LT(runs, 64u);
  EXPECT_EQ(worked, Repeat("S", static_cast<int>(runs)) + self);

  // Fragments whose every replacement adds a little to a page that the next
  // replacements search again.
  const std::string grown = Expand("<!--template:grow1.html-->");
  EXPECT_LE(grown.size(), std::size_t{16} << 20);
  EXPECT_EQ(grown.rfind("<!--template:grow", 0), 0u);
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
