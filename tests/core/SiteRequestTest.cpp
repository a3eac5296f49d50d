// Site request resolution: request texts to answers as a web server gives
// them (entries, folder pages, redirects, "not found"), and the one failure
// guard that reports a raised failure and still answers with the stream.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ProtocolAnswer.h"
#include "site/SiteRequest.h"
#include "support/TestSite.h"

using namespace velmora;
using velmora::testing::PackedEntry;
using velmora::testing::TRecordedMessageBoxes;
using velmora::testing::TTestSite;
using velmora::testing::TTestZipEntry;

namespace {

constexpr std::string_view Directive = "<!--template:head.html-->";
// An 11 MB fragment name on purpose: longer than any name the reader accepts.
const std::string HugeName =
    "<!--template:" + std::string(11'000'000, 'a') + "-->"; // NOLINT(bugprone-string-constructor)

TTestZipEntry BadCrc(std::string name, std::string data) {
  TTestZipEntry entry = PackedEntry(std::move(name), std::move(data));
  entry.Crc = 0x12345678;
  return entry;
}

TTestZipEntry StoredEntry(std::string name, std::string data) {
  TTestZipEntry entry = PackedEntry(std::move(name), std::move(data));
  entry.Method = 0;
  return entry;
}

// Bytes that differ at every position, so a range read from the wrong place
// shows.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  return bytes;
}

const std::string MediaBytes = Pattern(70'000);

TTestSite &Site() {
  static TTestSite site({
      PackedEntry("site/index.html", "<p>index</p>"),
      PackedEntry("site/page.html", "<p>page</p>"),
      PackedEntry("site/a b.html", "<p>a b</p>"),
      PackedEntry("site/a", "A"),
      PackedEntry("site/dir/", ""),
      PackedEntry("site/caf\xC3\xA9.html", "<p>cafe</p>"),
      PackedEntry("site/gr\xC3\xBC\xC3\x9F"
                  "e.txt",
                  "hello"),
      PackedEntry("site/head.html", "<h1>H</h1>"),
      PackedEntry("site/index.HTM", "[" + std::string(Directive) + "]"),
      PackedEntry("site/notes.txt", std::string(Directive)),
      PackedEntry("site/logo.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)),
      BadCrc("site/damaged.html", "<p>damaged</p>" + std::string(Directive)),
      BadCrc("site/damaged.bin", "0123456789"),
      PackedEntry("site/wrap.html", "{<!--template:damaged.html-->}"),
      PackedEntry("site/outer.html", "<!--template:wrap.html-->"),
      PackedEntry("site/huge.html", HugeName),
      PackedEntry("site/about/index.html", "<title>About</title><!--template:head.html-->"),
      PackedEntry("site/docs/index.htm", "<!DOCTYPE html><p>docs</p>"),
      PackedEntry("site/docs/img/x.png", "x"),
      PackedEntry("site/empty/x.txt", "x"),
      StoredEntry("site/media/stored.webm", MediaBytes),
      PackedEntry("site/media/deflated.wav", MediaBytes),
      PackedEntry("vel-config", "[Velmora]\r\nAppPassword=secret\r\n"),
      PackedEntry("site/vel-config", "a page of that name"),
      PackedEntry("vel-seek", "VSK1 the packer's seek index"),
  });
  return site;
}

// Reads the whole of an answer from its start, in odd-sized pieces.
std::string ReadAll(TStream &stream, std::size_t piece = 7) {
  stream.SetPosition(0);
  std::string bytes;
  std::vector<std::byte> buffer(piece);
  for (std::size_t n = stream.Read(buffer); n > 0; n = stream.Read(buffer)) {
    bytes.append(reinterpret_cast<const char *>(buffer.data()), n);
  }
  return bytes;
}

struct TAnswer {
  bool Answered = false;
  int Status = 0;
  std::string Bytes;
  std::string Location;
  std::string Type;
};

std::unique_ptr<TStream> RequestStream(std::string_view request, std::string title = "My App") {
  const TSiteRequestHandler handler(Site().Kit(), "site", std::move(title));
  std::unique_ptr<TStream> stream;
  handler.HandleProtocolRequest(request, stream);
  return stream;
}

TAnswer Request(std::string_view request, std::string title = "My App") {
  const std::unique_ptr<TStream> stream = RequestStream(request, std::move(title));
  if (!stream) {
    return {};
  }
  auto *answer = dynamic_cast<protocol::TProtocolAnswer *>(stream.get());
  EXPECT_NE(answer, nullptr) << request;
  if (answer == nullptr) {
    return {};
  }
  return {true, answer->Status(), ReadAll(*answer), std::string(answer->Header("Location").value_or("")),
          std::string(answer->Header("Content-Type").value_or(""))};
}

constexpr int Ok = protocol::HttpOk;
constexpr int NotFound = protocol::HttpNotFound;
constexpr int Moved = protocol::HttpMovedPermanently;
constexpr std::string_view Html5 = "<!DOCTYPE html>";

struct TRequestCase {
  std::string_view Request;
  std::string_view Path;
  int Status;
  std::optional<std::string> Answer = std::nullopt; // the bytes of an answer of status 200
  std::string_view Location = {};
};

std::string Page(std::string_view body) {
  return std::string(Html5) + std::string(body);
}

const TRequestCase RequestCases[] = {
    {"//site/index.html", "site/index.html", Ok, Page("<p>index</p>")},
    {"site/index.html", "site/index.html", Ok, Page("<p>index</p>")},
    {"//site/page.html?x=1#top", "site/page.html", Ok, Page("<p>page</p>")},
    {"//site/page.html#top?x=1", "site/page.html", Ok, Page("<p>page</p>")},
    {"//site/a%20b.html", "site/a b.html", Ok, Page("<p>a b</p>")},
    {"//site/a+b.html", "site/a b.html", Ok, Page("<p>a b</p>")},
    {"%2F%2Fsite/index.html%2F", "site/index.html", Ok, Page("<p>index</p>")},
    {"//site/dir/?q=1", "site/dir/", Ok, ""},
    {"//site/a%3Fb.html", "site/a", Ok, "A"},
    {"//site/100%.html", "", NotFound},
    // Escapes that form UTF-8 are UTF-8; others one character each, as a
    // page in a single-byte code page sends them.
    {"//site/caf%E9.html", "site/caf\xC3\xA9.html", Ok, Page("<p>cafe</p>")},
    {"//site/caf%C3%A9.html", "site/caf\xC3\xA9.html", Ok, Page("<p>cafe</p>")},
    {"//site/gr%C3%BC%C3%9Fe.txt",
     "site/gr\xC3\xBC\xC3\x9F"
     "e.txt",
     Ok, "hello"},
    {"//site/gr%FC%DFe.txt",
     "site/gr\xC3\xBC\xC3\x9F"
     "e.txt",
     Ok, "hello"},
    {"//site/gr%C3%BC%DFe.txt",
     "site/gr\xC3\x83\xC2\xBC\xC3\x9F"
     "e.txt",
     NotFound},
    {"//site/%ED%A0%80.txt", "site/\xC3\xAD\xC2\xA0\xC2\x80.txt", NotFound}, // a surrogate is no UTF-8
    {"//SITE/INDEX.HTML", "SITE/INDEX.HTML", Ok, Page("<p>index</p>")},
    {"//site/missing.html", "site/missing.html", NotFound},
    {"//site/index.html/", "site/index.html", Ok, Page("<p>index</p>")},
    {"//site/index", "site/index", NotFound},
    {"", "", NotFound},
    // The extension of the requested path decides, not the stored name.
    {"//site/index.HTM", "site/index.HTM", Ok, Page("[<!--template:head.html-->]")},
    {"//site/index.htm", "site/index.htm", Ok, Page("[<h1>H</h1>]")},
    {"//site/notes.txt", "site/notes.txt", Ok, "<!--template:head.html-->"},
    {"//site/logo.png", "site/logo.png", Ok, std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
    // Contained failures: served with what the reader delivered, no message.
    {"//site/damaged.html", "site/damaged.html", Ok, Page("<p>damaged</p><h1>H</h1>")},
    {"//site/damaged.bin", "site/damaged.bin", Ok, "0123456789"},
    // Folders: the index page under the folder's URL, a redirect to it from
    // the URL without the "/", templates and query kept.
    {"//site/about/", "site/about", Ok, Page("<title>About</title><h1>H</h1>")},
    {"//site/about/?x=1#top", "site/about/", Ok, Page("<title>About</title><h1>H</h1>")},
    {"//site/about", "site/about", Moved, std::nullopt, "//site/about/"},
    {"//site/about?x=1#top", "site/about", Moved, std::nullopt, "//site/about/?x=1#top"},
    {"//site/ab%6Fut", "site/about", Moved, std::nullopt, "//site/ab%6Fut/"},
    {"//site/docs/", "site/docs", Ok, "<!DOCTYPE html><p>docs</p>"},
    {"//site/docs", "site/docs", Moved, std::nullopt, "//site/docs/"},
    {"//site/docs/img/", "site/docs/img", NotFound},
    {"//site/empty/", "site/empty", NotFound},
    // The site root is a folder too.
    {"//site/", "site", Ok, Page("<p>index</p>")},
    {"//site", "site", Moved, std::nullopt, "//site/"},
    {"//", "", NotFound},
    // The configuration entry is never served, under any spelling that finds
    // it; an entry of the same name inside the site is an ordinary file.
    {"//vel-config", "vel-config", NotFound},
    {"vel-config", "vel-config", NotFound},
    {"///vel-config///", "vel-config", NotFound},
    {"//VEL-CONFIG", "VEL-CONFIG", NotFound},
    {"//Vel-Config?x=1#top", "Vel-Config", NotFound},
    {"//vel%2Dconfig", "vel-config", NotFound},
    {"%2F%2Fvel-config%2F", "vel-config", NotFound},
    {"//site/vel-config", "site/vel-config", Ok, "a page of that name"},
    // Nor is the seek index, the media reader's own.
    {"//vel-seek", "vel-seek", NotFound},
    {"//VEL-SEEK/", "VEL-SEEK", NotFound},
};

TEST(SiteRequest, RequestsAndAnswers) {
  const TRecordedMessageBoxes boxes;
  for (const TRequestCase &c : RequestCases) {
    EXPECT_EQ(TSiteRequestHandler::RequestToPackagePath(c.Request), c.Path) << c.Request;
    const TAnswer answer = Request(c.Request);
    ASSERT_TRUE(answer.Answered) << c.Request;
    EXPECT_EQ(answer.Status, c.Status) << c.Request;
    if (c.Answer) {
      EXPECT_EQ(answer.Bytes, *c.Answer) << c.Request;
    }
    EXPECT_EQ(answer.Location, c.Location) << c.Request;
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

// What a page sees of the answers that are not a file of the package.
TEST(SiteRequest, NotFoundAndRedirectPages) {
  const TAnswer missing = Request("//site/%3Cb%3E&amp;%22x%22.html");
  EXPECT_EQ(missing.Status, NotFound);
  EXPECT_EQ(missing.Type, "text/html; charset=utf-8");
  EXPECT_NE(missing.Bytes.find("/site/&lt;b&gt;&amp;amp;&quot;x&quot;.html"), std::string::npos) << missing.Bytes;
  EXPECT_EQ(missing.Bytes.find("<b>"), std::string::npos);

  const TAnswer moved = Request("//site/about?a=%22");
  EXPECT_EQ(moved.Status, Moved);
  EXPECT_EQ(moved.Location, "//site/about/?a=%22");
  EXPECT_NE(moved.Bytes.find("href=\"//site/about/?a=%22\""), std::string::npos) << moved.Bytes;
}

// The content type of answers from the package, where the table knows it.
TEST(SiteRequest, ContentTypeOfAnswers) {
  const struct {
    std::string_view Request;
    std::string_view Type;
  } cases[] = {
      {"//site/index.html", "text/html"},
      {"//site/about/", "text/html"},
      {"//site/docs/", "text/html"},
      {"//site/logo.png", "image/png"},
      {"//site/media/stored.webm", "video/webm"},
      {"//site/media/deflated.wav", "audio/wav"},
      {"//site/a", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Request(c.Request).Type, c.Type) << c.Request;
  }
}

// Entries other than pages are read as their answer is read: any position,
// any piece size, stored and deflated alike, and never past the entry.
TEST(SiteRequest, EntryAnswersReadFromAnyPosition) {
  for (const std::string_view request : {"//site/media/stored.webm", "//site/media/deflated.wav"}) {
    const std::unique_ptr<TStream> stream = RequestStream(request);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Size(), static_cast<std::int64_t>(MediaBytes.size())) << request;
    for (const std::size_t piece : {std::size_t{7}, std::size_t{4096}, MediaBytes.size() + 10}) {
      EXPECT_TRUE(ReadAll(*stream, piece) == MediaBytes) << request << " in pieces of " << piece;
    }
    const struct {
      std::int64_t First;
      std::size_t Count;
    } windows[] = {{0, 1}, {1, 100}, {65'535, 4'465}, {69'999, 1}, {69'990, 100}, {70'000, 5}, {80'000, 5}};
    for (const auto &w : windows) {
      stream->SetPosition(w.First);
      std::string bytes(w.Count, '\0');
      const std::size_t got = stream->Read(std::as_writable_bytes(std::span(bytes)));
      const auto first = static_cast<std::size_t>(std::min<std::int64_t>(w.First, 70'000));
      EXPECT_EQ(bytes.substr(0, got), MediaBytes.substr(first, w.Count)) << request << " at " << w.First;
    }
    EXPECT_EQ(stream->Write(AsBytes("x")), 0u);
  }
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
