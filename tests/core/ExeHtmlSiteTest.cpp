// The site package object over packages made at test time: its configuration
// as the program reads it, and how it fails.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BuildConfig.h"
#include "archive/AbExceptions.h"
#include "site/AppConfig.h"
#include "site/ExeHtmlSite.h"
#include "support/TestZip.h"
#include "util/ApplicationTerminate.h"
#include "util/MessageBox.h"

using namespace velmora;
using velmora::testing::MakeTestZip;
using velmora::testing::TTestZipEntry;

namespace {

// An entry as velmora-pack writes it: encrypted, Deflate, flags 0x000B.
TTestZipEntry PackedEntry(std::string name, std::string data, std::string password = build::PackagePassword) {
  TTestZipEntry e;
  e.Name = std::move(name);
  e.Data = std::move(data);
  e.Password = std::move(password);
  e.ExtraFlags = 0x000A;
  e.VersionMadeBy = 21;
  e.VersionNeeded = 21;
  return e;
}

// Builds a package with the page site/index.html and, when config is given, a vel-config entry
// encrypted under password; with nullopt the archive holds only the page. The page always uses the
// build password, so ConfigUnderAnotherPassword changes only the config entry.
std::string Package(std::optional<std::string> config, std::string password = build::PackagePassword) {
  std::vector<TTestZipEntry> entries{PackedEntry("site/index.html", "<p>hello</p>")};
  if (config) {
    entries.push_back(PackedEntry("vel-config", *config, std::move(password)));
  }
  return MakeTestZip(entries);
}

// An opener over fixed bytes that records what it was asked for.
struct TFakeResource {
  // Bytes is the whole resource content; every opener call returns a new read-only stream over it,
  // whatever type and name were asked for.
  explicit TFakeResource(std::string bytes) : Bytes(std::move(bytes)) {}
  std::string Bytes;
  // Every (type, name) pair requested, in call order; OpensThePackageResource expects exactly one.
  std::vector<std::pair<std::string, std::string>> Asked;

  // The lambda captures this, so the TFakeResource must outlive the opener and every site built
  // from it; each call records the request before returning the stream.
  TResourceOpener Opener() {
    return [this](std::string_view type, std::string_view name) -> std::unique_ptr<TStream> {
      Asked.emplace_back(type, name);
      return std::make_unique<TReadOnlyMemoryStream>(AsBytes(Bytes));
    };
  }
};

// Writes a byte order mark, then each code unit as two bytes in the chosen order; for unit 0x2615
// that is 0x26 0x15 big-endian or 0x15 0x26 little-endian.
std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    // hi keeps the upper eight bits and lo the lower eight; the casts to char keep the bit
    // patterns.
    const auto hi = static_cast<char>(unit >> 8);
    const auto lo = static_cast<char>(unit & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// One ReadsSettings row: the vel-config text, the password it is encrypted under, and only the
// keys whose value differs from a TAppConfig over an empty ini.
struct TConfigCase {
  const char *Name;
  std::optional<std::string> Config;                           // nullopt: no vel-config entry
  std::vector<std::pair<const char *, const char *>> Expected; // every other key keeps its default
  // Only ConfigUnderAnotherPassword changes this; its empty Expected list means a config the site
  // cannot decrypt leaves every key at its default.
  std::string Password = build::PackagePassword;
};

// Holds the same title and width as Utf8WithMark, so all three encodings must read to identical
// values.
const std::u16string Utf16Config = u"[Velmora]\r\nAppTitle=Caf\u00E9 \u2615\r\nAppWindowWidth=1024\r\n";

// A function-local static, built once on first call when ValuesIn reads it. The rows fix the
// number parsing: 1, -1 and 0x1 give true but the word true keeps the default, $400 and 0x400 both
// give 1024, and 800px falls back to 800.
const std::vector<TConfigCase> &ConfigCases() {
  static const std::vector<TConfigCase> cases{
      {"EveryKeyMissing",
       "[Velmora]\r\n",
       {{"AppWindowWidth", "800"},
        {"AppWindowHeight", "600"},
        {"AppBorderStyle", "2"},
        {"AppTheme", "Windows"},
        {"UseTrayIcon", "false"},
        {"AppPassword", ""},
        {"IndexPage", ""},
        {"HideJsErrors", "true"},
        {"ExtractFileExts", "zip mp3 mp4"},
        {"ExecuteFileExts", "exe"}}},
      {"NoConfigEntry", std::nullopt, {}},
      {"ConfigUnderAnotherPassword", "[Velmora]\r\nAppTitle=x\r\n", {}, "another password"},
      {"BooleanWordGivesDefault", "[Velmora]\r\nUseTrayIcon=true\r\n", {{"UseTrayIcon", "false"}}},
      {"BooleanOne", "[Velmora]\r\nUseTrayIcon=1\r\n", {{"UseTrayIcon", "true"}}},
      {"BooleanMinusOne", "[Velmora]\r\nUseTrayIcon=-1\r\n", {{"UseTrayIcon", "true"}}},
      {"BooleanHexOne", "[Velmora]\r\nUseTrayIcon=0x1\r\n", {{"UseTrayIcon", "true"}}},
      {"BooleanZeroOverridesTrueDefault", "[Velmora]\r\nHideJsErrors=0\r\n", {{"HideJsErrors", "false"}}},
      {"HexWidth", "[Velmora]\r\nAppWindowWidth=0x400\r\n", {{"AppWindowWidth", "1024"}}},
      {"DollarHexWidth", "[Velmora]\r\nAppWindowWidth=$400\r\n", {{"AppWindowWidth", "1024"}}},
      {"WidthWithUnitGivesDefault", "[Velmora]\r\nAppWindowWidth=800px\r\n", {{"AppWindowWidth", "800"}}},
      {"LowerCaseSectionAndSpacesAroundEquals", "[velmora]\r\nappwindowwidth = 640\r\n", {{"AppWindowWidth", "640"}}},
      {"PresentEmptyValue", "[Velmora]\r\nExtractFileExts=\r\n", {{"ExtractFileExts", ""}}},
      {"Utf8WithMark",
       "\xEF\xBB\xBF[Velmora]\r\nAppTitle=Caf\xC3\xA9 \xE2\x98\x95\r\nAppWindowWidth=1024\r\n",
       {{"AppTitle", "Caf\xC3\xA9 \xE2\x98\x95"}, {"AppWindowWidth", "1024"}}},
      {"Utf16LittleEndianWithMark",
       Utf16(Utf16Config, false),
       {{"AppTitle", "Caf\xC3\xA9 \xE2\x98\x95"}, {"AppWindowWidth", "1024"}}},
      {"Utf16BigEndianWithMark",
       Utf16(Utf16Config, true),
       {{"AppTitle", "Caf\xC3\xA9 \xE2\x98\x95"}, {"AppWindowWidth", "1024"}}},
      {"AnsiWithoutMark", "[Velmora]\nAppTitle=Caf\xE9\n", {{"AppTitle", "Caf\xC3\xA9"}}},
      {"CarriageReturnsOnly",
       "[Velmora]\rAppWindowHeight=700\rAppWindowOrder=1",
       {{"AppWindowHeight", "700"}, {"AppWindowOrder", "1"}}},
      {"KeysBeforeTheSectionAreDropped", "AppTitle=x\r\n[Velmora]\r\n", {}},
      {"OtherSectionsAreNotRead", "[Other]\r\nAppTitle=x\r\n", {}},
      {"FirstEqualsSplitsAndQuotesStay",
       "[Velmora]\r\nAppTitle = \"a=b\" \r\n;AppTheme=Aqua\r\n",
       {{"AppTitle", "\"a=b\""}}},
  };
  return cases;
}

class ExeHtmlSiteConfigTest : public ::testing::TestWithParam<TConfigCase> {};

// Reads the case's package through a real TExeHtmlSite and compares every key in ConfigKeys with
// the default reported over an empty TMemIniFile, overridden by any Expected entry for that key; a
// row with no Expected entries therefore asserts all defaults.
TEST_P(ExeHtmlSiteConfigTest, ReadsSettings) {
  const TConfigCase &c = GetParam();
  TFakeResource resource{Package(c.Config, c.Password)};
  const TExeHtmlSite site(resource.Opener());
  const TAppConfig config(site.IniFile());
  const TMemIniFile empty;
  const TAppConfig defaults(empty);
  // Each ConfigKeys index is taken as its TConfigKeyId, so the key named in the failure message is
  // the one compared.
  for (std::size_t i = 0; i < ConfigKeys.size(); ++i) {
    const auto id = static_cast<TConfigKeyId>(i);
    std::string expected = defaults.ValueText(id);
    // Expected names go through FindConfigKey; a name it does not know matches no id and is
    // silently ignored, and if two entries name one key the later wins.
    for (const auto &[key, value] : c.Expected) {
      if (FindConfigKey(key) == id) {
        expected = value;
      }
    }
    EXPECT_EQ(config.ValueText(id), expected) << ConfigKeys[i].Name;
  }
}

// Each row's Name becomes the test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Configurations, ExeHtmlSiteConfigTest, ::testing::ValuesIn(ConfigCases()),
                         [](const auto &param) { return std::string(param.param.Name); });

// The typed accessors read the keys the table names, with the table's types.
TEST(AppConfig, AccessorsReadTheirKeys) {
  // Sets every key directly with bare newline line endings, each to a distinct value, so a swapped
  // accessor shows up.
  TMemIniFile ini;
  ini.SetText("[Velmora]\nAppTheme=Aqua\nAppTitle=T\nAppPassword=P\nUseTrayIcon=1\nRootDirName=R\n"
              "AppEscapeClose=1\nIndexPage=R/i.html\nExtractFileExts=a\nExecuteFileExts=b\nAppWindowWidth=1\n"
              "AppWindowHeight=2\nHideJsErrors=0\nAppWindowStyle=3\nAppBorderStyle=4\nAppWindowMinWidth=5\n"
              "AppWindowMaxWidth=6\nAppWindowMinHeight=7\nAppWindowMaxHeight=8\nAppWindowOrder=9\n");
  const TAppConfig c(ini);
  // Each string accessor returns its text unchanged, so the parts join as Aqua, T, P, R, R/i.html,
  // a, b.
  EXPECT_EQ(c.AppTheme() + c.AppTitle() + c.AppPassword() + c.RootDirName() + c.IndexPage() + c.ExtractFileExts() +
                c.ExecuteFileExts(),
            "AquaTPRR/i.htmlab");
  EXPECT_TRUE(c.UseTrayIcon());
  EXPECT_TRUE(c.AppEscapeClose());
  EXPECT_FALSE(c.HideJsErrors());
  EXPECT_EQ((std::vector<int>{c.AppWindowWidth(), c.AppWindowHeight(), c.AppWindowStyle(), c.AppBorderStyle(),
                              c.AppWindowMinWidth(), c.AppWindowMaxWidth(), c.AppWindowMinHeight(),
                              c.AppWindowMaxHeight(), c.AppWindowOrder()}),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Key names match regardless of case but only whole: a trailing extra letter gives nullopt.
  EXPECT_EQ(FindConfigKey("appwindowORDER"), TConfigKeyId::AppWindowOrder);
  EXPECT_FALSE(FindConfigKey("AppWindowOrderX").has_value());
}

// Message boxes shown while a test runs, answered with OK.
class TRecordingBoxes final : public IMessageBoxes {
public:
  // Installs itself as the message box handler and, when destroyed, restores whichever handler
  // SetMessageBoxes returned, so every box shown in its scope is recorded; nested instances must
  // end in reverse order.
  TRecordingBoxes() : FPrevious(SetMessageBoxes(this)) {}
  ~TRecordingBoxes() override { SetMessageBoxes(FPrevious); }
  // Records the request and answers OK without showing anything.
  TModalResult Show(const TMessageBoxRequest &request) override {
    Shown.push_back(request);
    return TModalResult::mrOk;
  }
  std::vector<TMessageBoxRequest> Shown;

private:
  IMessageBoxes *FPrevious;
};

TEST(ExeHtmlSite, OpensThePackageResource) {
  TFakeResource resource{Package("[Velmora]\r\nIndexPage=site/index.html\r\n")};
  // Sets the global ExeHtmlSite, which the reset below clears so the global keeps no site built on
  // this test's local resource.
  ExeHtmlSite = std::make_unique<TExeHtmlSite>(resource.Opener());
  EXPECT_EQ(resource.Asked, (std::vector<std::pair<std::string, std::string>>{{"RCDATA", "VELDATA"}}));
  EXPECT_EQ(TAppConfig(ExeHtmlSite->IniFile()).IndexPage(), "site/index.html");
  TMemoryStream page;
  // Extracting the page through ZipFile shows the site's archive reads entries under the build
  // password.
  ExeHtmlSite->ZipFile().ExtractToStream("site/index.html", &page);
  EXPECT_EQ(AsText(page.Memory()), "<p>hello</p>");
  ExeHtmlSite.reset();
}

// An empty resource makes the constructor show exactly one error box and then throw
// EApplicationTerminate with exit code 0; FAIL inside the try ends the test if the constructor
// returns.
TEST(ExeHtmlSite, EmptyPackageShowsTheErrorBoxAndEnds) {
  TRecordingBoxes boxes;
  TFakeResource resource{""};
  try {
    const TExeHtmlSite site(resource.Opener());
    FAIL() << "the constructor returned";
  } catch (const EApplicationTerminate &e) {
    EXPECT_EQ(e.ExitCode(), 0);
  }
  ASSERT_EQ(boxes.Shown.size(), 1u);
  EXPECT_EQ(boxes.Shown[0].Text, "This is not a valid Windows application");
  EXPECT_EQ(boxes.Shown[0].Title, "Error");
  EXPECT_EQ(boxes.Shown[0].Type, TMsgDlgType::mtError);
  EXPECT_EQ(boxes.Shown[0].Buttons, std::vector<TMsgDlgBtn>{TMsgDlgBtn::mbOK});
}

// Unlike the empty package, an opener error or a non-ZIP resource leaves the constructor as its
// own exception, and no box is shown for either.
TEST(ExeHtmlSite, StartUpErrorsPassThrough) {
  TRecordingBoxes boxes;
  const TResourceOpener missing = [](std::string_view, std::string_view name) -> std::unique_ptr<TStream> {
    throw EResNotFound(name);
  };
  EXPECT_THROW(
      {
        try {
          const TExeHtmlSite site(missing);
        } catch (const EResNotFound &e) {
          // The message is checked here and the exception rethrown so EXPECT_THROW still sees its
          // type.
          EXPECT_STREQ(e.what(), "Resource VELDATA not found");
          throw;
        }
      },
      EResNotFound);
  TFakeResource notZip{"this is no ZIP archive"};
  EXPECT_THROW(TExeHtmlSite{notZip.Opener()}, archive::EAbZipInvalid);
  EXPECT_TRUE(boxes.Shown.empty());
}

} // namespace
