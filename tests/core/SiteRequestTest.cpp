// Site request resolution: request texts to answers, and the one failure
// guard that reports a raised failure and still answers with the stream.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "site/SiteRequest.h"
#include "support/TestSite.h"

using namespace velmora;
using velmora::testing::PackedEntry;
using velmora::testing::StreamBytes;
using velmora::testing::TRecordedMessageBoxes;
using velmora::testing::TTestSite;
using velmora::testing::TTestZipEntry;

namespace {

constexpr std::string_view Directive = "<!--template:head.html-->";
const std::string HugeName = "<!--template:" + std::string(11'000'000, 'a') + "-->";

TTestZipEntry BadCrc(std::string name, std::string data) {
  TTestZipEntry entry = PackedEntry(std::move(name), std::move(data));
  entry.Crc = 0x12345678;
  return entry;
}

TTestSite &Site() {
  static TTestSite site({
      PackedEntry("site/index.html", "<p>index</p>"),
      PackedEntry("site/page.html", "<p>page</p>"),
      PackedEntry("site/a b.html", "<p>a b</p>"),
      PackedEntry("site/a", "A"),
      PackedEntry("site/dir/", ""),
      PackedEntry("site/caf\xC3\xA9.html", "<p>cafe</p>"),
      PackedEntry("site/head.html", "<h1>H</h1>"),
      PackedEntry("site/index.HTM", "[" + std::string(Directive) + "]"),
      PackedEntry("site/notes.txt", std::string(Directive)),
      PackedEntry("site/logo.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)),
      BadCrc("site/damaged.html", "<p>damaged</p>" + std::string(Directive)),
      PackedEntry("site/wrap.html", "{<!--template:damaged.html-->}"),
      PackedEntry("site/outer.html", "<!--template:wrap.html-->"),
      PackedEntry("site/huge.html", HugeName),
      PackedEntry("vel-config", "[Velmora]\r\nAppPassword=secret\r\n"),
      PackedEntry("site/vel-config", "a page of that name"),
  });
  return site;
}

struct TAnswer {
  bool Answered = false;
  std::string Bytes;
};

TAnswer Request(std::string_view request, std::string title = "My App") {
  const TSiteRequestHandler handler(Site().Kit(), "site", std::move(title));
  std::unique_ptr<TStream> stream;
  handler.HandleProtocolRequest(request, stream);
  if (!stream) {
    return {};
  }
  auto *memory = dynamic_cast<TMemoryStream *>(stream.get());
  EXPECT_NE(memory, nullptr);
  return {true, memory != nullptr ? StreamBytes(*memory) : std::string()};
}

struct TRequestCase {
  std::string_view Request;
  std::string_view Path;
  std::optional<std::string_view> Answer; // nullopt: no answer
};

const TRequestCase RequestCases[] = {
    {"//site/index.html", "site/index.html", "<p>index</p>"},
    {"site/index.html", "site/index.html", "<p>index</p>"},
    {"//site/page.html?x=1#top", "site/page.html", "<p>page</p>"},
    {"//site/page.html#top?x=1", "site/page.html", "<p>page</p>"},
    {"//site/a%20b.html", "site/a b.html", "<p>a b</p>"},
    {"//site/a+b.html", "site/a b.html", "<p>a b</p>"},
    {"%2F%2Fsite/index.html%2F", "site/index.html", "<p>index</p>"},
    {"//site/dir/?q=1", "site/dir/", ""},
    {"//site/a%3Fb.html", "site/a", "A"},
    {"//site/100%.html", "", std::nullopt},
    {"//site/caf%E9.html", "site/caf\xC3\xA9.html", "<p>cafe</p>"},
    {"//site/caf%C3%A9.html", "site/caf\xC3\x83\xC2\xA9.html", std::nullopt},
    {"//SITE/INDEX.HTML", "SITE/INDEX.HTML", "<p>index</p>"},
    {"//site/missing.html", "site/missing.html", std::nullopt},
    {"//site/index.html/", "site/index.html", "<p>index</p>"},
    {"//site/index", "site/index", std::nullopt},
    {"", "", std::nullopt},
    // The extension of the requested path decides, not the stored name.
    {"//site/index.HTM", "site/index.HTM", "[<!--template:head.html-->]"},
    {"//site/index.htm", "site/index.htm", "[<h1>H</h1>]"},
    {"//site/notes.txt", "site/notes.txt", "<!--template:head.html-->"},
    {"//site/logo.png", "site/logo.png", std::string_view("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
    // Contained failures: served with what the reader delivered, no message.
    {"//site/damaged.html", "site/damaged.html", "<p>damaged</p><h1>H</h1>"},
    // The configuration entry is never served, under any spelling that finds
    // it; an entry of the same name inside the site is an ordinary file.
    {"//vel-config", "vel-config", std::nullopt},
    {"vel-config", "vel-config", std::nullopt},
    {"///vel-config///", "vel-config", std::nullopt},
    {"//VEL-CONFIG", "VEL-CONFIG", std::nullopt},
    {"//Vel-Config?x=1#top", "Vel-Config", std::nullopt},
    {"//vel%2Dconfig", "vel-config", std::nullopt},
    {"%2F%2Fvel-config%2F", "vel-config", std::nullopt},
    {"//site/vel-config", "site/vel-config", "a page of that name"},
};

TEST(SiteRequest, RequestsAndAnswers) {
  const TRecordedMessageBoxes boxes;
  for (const TRequestCase &c : RequestCases) {
    EXPECT_EQ(TSiteRequestHandler::RequestToPackagePath(c.Request), c.Path) << c.Request;
    const TAnswer answer = Request(c.Request);
    EXPECT_EQ(answer.Answered, c.Answer.has_value()) << c.Request;
    if (c.Answer && answer.Answered) {
      EXPECT_EQ(answer.Bytes, *c.Answer) << c.Request;
    }
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

std::string MatcherMessage(int errorCode) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  const int length = pcre2_get_error_message(errorCode, buffer.data(), buffer.size());
  return std::string(reinterpret_cast<const char *>(buffer.data()), static_cast<std::size_t>(length));
}

struct TFailureCase {
  const char *Request;
  const char *Title;
  bool RaiseFromReader; // the reader's failure event raises instead of returning
  std::string ExpectedText;
  std::string ExpectedTitle;
  std::string ExpectedBytes; // what the stream holds when the failure is caught
};

// A raised failure is reported once, in an error box with one OK button that
// names the package path, and the request is answered with the stream as the
// failure left it.
TEST(SiteRequest, RaisedFailureShownAndStreamServed) {
  const TFailureCase cases[] = {
      // Raised from the page's own extraction, after the reader wrote the
      // whole page: no template step ran.
      {"//site/damaged.html?x", "My App", true, "File \"site/damaged.html\" can't be read. Error message: bad entry.",
       "My App", "<p>damaged</p>" + std::string(Directive)},
      // Raised in the second run, from a fragment: the first run's result.
      {"//site/outer.html", "", true, "File \"site/outer.html\" can't be read. Error message: bad entry.", "Error",
       "{<!--template:damaged.html-->}"},
      // The pattern matcher's own failure, in the first run: the page as
      // extracted.
      {"//site/huge.html", "My App", false,
       "File \"site/huge.html\" can't be read. Error message: " + MatcherMessage(PCRE2_ERROR_MATCHLIMIT) + ".",
       "My App", HugeName},
  };
  for (const TFailureCase &c : cases) {
    const TRecordedMessageBoxes boxes;
    if (c.RaiseFromReader) {
      Site().Kit().OnProcessItemFailure = [](auto &, auto &, auto, auto, int, std::string_view) {
        throw std::runtime_error("bad entry");
      };
    }
    const TAnswer answer = Request(c.Request, c.Title);
    Site().Kit().OnProcessItemFailure = nullptr;
    EXPECT_TRUE(answer.Answered) << c.Request;
    EXPECT_EQ(answer.Bytes.size(), c.ExpectedBytes.size()) << c.Request;
    EXPECT_TRUE(answer.Bytes == c.ExpectedBytes) << c.Request;
    ASSERT_EQ(boxes.Shown().size(), 1u) << c.Request;
    const TMessageBoxRequest &box = boxes.Shown().front();
    EXPECT_EQ(box.Text, c.ExpectedText);
    EXPECT_EQ(box.Title, c.ExpectedTitle);
    EXPECT_EQ(box.Type, TMsgDlgType::mtError);
    EXPECT_EQ(box.Buttons, std::vector<TMsgDlgBtn>{TMsgDlgBtn::mbOK});
  }
}

} // namespace
