// What answers carry as a web server gives them: byte ranges, content types,
// and the document-type declaration that puts pages in standards mode.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "protocol/ProtocolAnswer.h"
#include "site/ContentTypes.h"
#include "site/SiteRequest.h"

using namespace velmora;
using velmora::protocol::ResolveByteRange;
using velmora::protocol::TByteRange;
using velmora::protocol::TProtocolAnswer;

namespace {

using TKind = TByteRange::TKind;

// One Range header field tried against one answer size. First, Last and ContentRange are only
// compared for kinds that use them, so None rows leave them at their zero and empty defaults.
struct TRangeCase {
  std::string_view Field;
  std::int64_t Size;
  TKind Kind;
  std::int64_t First = 0;
  std::int64_t Last = 0;
  std::string_view ContentRange = {};
};

const TRangeCase RangeCases[] = {
    {"bytes=0-99", 1000, TKind::Satisfiable, 0, 99, "bytes 0-99/1000"},
    {"bytes=10-10", 1000, TKind::Satisfiable, 10, 10, "bytes 10-10/1000"},
    {"bytes=900-", 1000, TKind::Satisfiable, 900, 999, "bytes 900-999/1000"},
    {"bytes=-100", 1000, TKind::Satisfiable, 900, 999, "bytes 900-999/1000"},
    {"bytes=-5000", 1000, TKind::Satisfiable, 0, 999, "bytes 0-999/1000"},
    {"bytes=990-5000", 1000, TKind::Satisfiable, 990, 999, "bytes 990-999/1000"},
    {"  Bytes = 1 - 2 ", 1000, TKind::Satisfiable, 1, 2, "bytes 1-2/1000"},
    {"bytes=0-", 1, TKind::Satisfiable, 0, 0, "bytes 0-0/1"},
    // Past the end, or nothing asked: 416.
    {"bytes=1000-", 1000, TKind::Unsatisfiable, 0, 0, "bytes */1000"},
    {"bytes=1000-2000", 1000, TKind::Unsatisfiable, 0, 0, "bytes */1000"},
    {"bytes=-0", 1000, TKind::Unsatisfiable, 0, 0, "bytes */1000"},
    {"bytes=0-", 0, TKind::Unsatisfiable, 0, 0, "bytes */0"},
    {"bytes=-1", 0, TKind::Unsatisfiable, 0, 0, "bytes */0"},
    // What a server ignores: the whole answer.
    {"", 1000, TKind::None},
    {"bytes", 1000, TKind::None},
    {"bytes=", 1000, TKind::None},
    {"bytes=-", 1000, TKind::None},
    {"bytes=5-1", 1000, TKind::None},
    {"bytes=a-b", 1000, TKind::None},
    {"bytes=1-2x", 1000, TKind::None},
    {"bytes=+1-2", 1000, TKind::None},
    {"bytes=0-1,5-6", 1000, TKind::None},
    {"items=0-1", 1000, TKind::None},
    {"bytes=99999999999999999999-", 1000, TKind::None},
    {"bytes=0-99999999999999999999", 1000, TKind::None},
};

TEST(ByteRange, FieldsForAnAnswerSize) {
  for (const TRangeCase &c : RangeCases) {
    const TByteRange range = ResolveByteRange(c.Field, c.Size);
    EXPECT_EQ(range.Kind, c.Kind) << "'" << c.Field << "' of " << c.Size;
    if (c.Kind == TKind::Satisfiable) {
      EXPECT_EQ(range.First, c.First) << c.Field;
      EXPECT_EQ(range.Last, c.Last) << c.Field;
      // Length() counts both ends, so 0-99 gives 100 and 10-10 gives 1.
      EXPECT_EQ(range.Length(), c.Last - c.First + 1) << c.Field;
    }
    if (c.Kind != TKind::None) {
      EXPECT_EQ(range.ContentRange(c.Size), c.ContentRange) << c.Field;
    }
  }
}

// Header lookup ignores letter case and returns the first of repeated names ("X-TWO" finds 1, not
// 2). RawHeaders keeps every header in the order added, with its own spelling, each ended by CR
// LF.
TEST(ProtocolAnswer, StatusFieldsAndBody) {
  auto body = std::make_unique<TMemoryStream>();
  body->WriteBuffer(AsBytes("abc"));
  // The answer takes ownership of the body stream; body is empty after the move.
  TProtocolAnswer answer(std::move(body), protocol::HttpNotFound);
  answer.AddHeader("Content-Type", "text/html");
  answer.AddHeader("X-Two", "1");
  answer.AddHeader("x-two", "2");
  EXPECT_EQ(answer.Status(), 404);
  EXPECT_EQ(answer.Size(), 3);
  EXPECT_EQ(answer.Header("content-type").value_or("?"), "text/html");
  EXPECT_EQ(answer.Header("X-TWO").value_or("?"), "1");
  EXPECT_FALSE(answer.Header("Location").has_value());
  EXPECT_EQ(answer.RawHeaders(), "Content-Type: text/html\r\nX-Two: 1\r\nx-two: 2\r\n");
  // After skipping one byte only two of the three bytes remain, so Read returns 2 and leaves the
  // rest of the buffer untouched.
  answer.SetPosition(1);
  char rest[4] = {};
  EXPECT_EQ(answer.Read(std::as_writable_bytes(std::span(rest, 3))), 2u);
  EXPECT_EQ(std::string_view(rest, 2), "bc");
  // With a null body the answer reports size 0.
  EXPECT_EQ(TProtocolAnswer(nullptr).Size(), 0); // no body: an empty one
}

struct TTypeCase {
  std::string_view Path;
  // Also the expected ContentTypeForPath result when no guess is passed.
  std::string_view Known; // from the table; empty when it has none
};

// The extension after the last dot of the last path segment decides, ignoring letter case.
// "a.tar.gz" gives gz, which has no entry, and "dir.css/file" has its dot only in a directory.
// ".png" still counts as an extension, while "htmlx" does not match html.
const TTypeCase TypeCases[] = {
    {"site/index.html", "text/html"},
    {"site/INDEX.HTM", "text/html"},
    {"a.css", "text/css"},
    {"a.js", "text/javascript"},
    {"a.mjs", "text/javascript"},
    {"a.json", "application/json"},
    {"a.wasm", "application/wasm"},
    {"a.svg", "image/svg+xml"},
    {"a.png", "image/png"},
    {"a.jpg", "image/jpeg"},
    {"a.JPEG", "image/jpeg"},
    {"a.gif", "image/gif"},
    {"a.webp", "image/webp"},
    {"a.avif", "image/avif"},
    {"a.ico", "image/vnd.microsoft.icon"},
    {"a.bmp", "image/bmp"},
    {"a.mp3", "audio/mpeg"},
    {"a.wav", "audio/wav"},
    {"a.ogg", "audio/ogg"},
    {"a.oga", "audio/ogg"},
    {"a.opus", "audio/ogg"},
    {"a.webm", "video/webm"},
    {"a.mp4", "video/mp4"},
    {"a.m4a", "audio/mp4"},
    {"a.m4v", "video/mp4"},
    {"a.mov", "video/quicktime"},
    {"a.ogv", "video/ogg"},
    {"a.flac", "audio/flac"},
    {"a.aac", "audio/aac"},
    {"a.ttf", "font/ttf"},
    {"a.otf", "font/otf"},
    {"a.woff", "font/woff"},
    {"a.woff2", "font/woff2"},
    {"a.txt", "text/plain"},
    {"a.xml", "application/xml"},
    {"a.pdf", "application/pdf"},
    {"a.csv", "text/csv"},
    {"a.map", "application/json"},
    {"a.md", "text/markdown"},
    {"a.zip", "application/zip"},
    {"a.xhtml", "application/xhtml+xml"},
    {"a.vtt", "text/vtt"},
    // The last segment's last extension decides.
    {"a.tar.gz", ""},
    {"dir.css/file", ""},
    {"file.", ""},
    {"noextension", ""},
    {"", ""},
    {".png", "image/png"},
    {"a.averyveryverylongextension", ""},
    {"a.htmlx", ""},
};

// The callback is asked only when the table has no entry. For "a.tar.gz" it runs once and supplies
// "application/gzip"; for "a.png" the table answers and the counter stays the same.
TEST(ContentTypes, TableAndGuess) {
  int guessed = 0;
  // Captures guessed by reference, so each call raises the counter the loop reads.
  const TContentTypeGuess guess = [&](std::string_view path) {
    ++guessed;
    return path.ends_with(".gz") ? std::string("application/gzip") : std::string();
  };
  for (const TTypeCase &c : TypeCases) {
    EXPECT_EQ(KnownContentType(c.Path), c.Known) << c.Path;
    EXPECT_EQ(ContentTypeForPath(c.Path), c.Known) << c.Path;
    // The count taken before the call is compared with the count after it, to see whether this
    // path ran the guess.
    const int before = guessed;
    const std::string withGuess = ContentTypeForPath(c.Path, guess);
    // The guess is asked only where the table has nothing.
    EXPECT_EQ(guessed - before, c.Known.empty() ? 1 : 0) << c.Path;
    EXPECT_EQ(withGuess, c.Known.empty() && c.Path.ends_with(".gz") ? "application/gzip" : std::string(c.Known))
        << c.Path;
  }
}

struct TPageCase {
  std::string_view Page;
  std::string_view Standards; // the page as served
};

// A declaration goes in after leading whitespace, the UTF-8 mark, comments and an XML declaration,
// before the first other content. One inside a comment does not count. Plain html in any letter
// case, the legacy-compat form and strict public identifiers are kept. Transitional, older, other,
// empty, broken or unclosed ones become "<!DOCTYPE html>" and what follows them is kept.
const TPageCase PageCases[] = {
    // No declaration: one before the first tag.
    {"<p>x</p>", "<!DOCTYPE html><p>x</p>"},
    {"", "<!DOCTYPE html>"},
    {"text only", "<!DOCTYPE html>text only"},
    {"\r\n  <html><body>", "\r\n  <!DOCTYPE html><html><body>"},
    {"\xEF\xBB\xBF<html>", "\xEF\xBB\xBF<!DOCTYPE html><html>"},
    {"<!-- a -->\n<!--b--><html>", "<!-- a -->\n<!--b--><!DOCTYPE html><html>"},
    {"<?xml version=\"1.0\"?>\n<html>", "<?xml version=\"1.0\"?>\n<!DOCTYPE html><html>"},
    {"<!-- <!DOCTYPE html> --><p>", "<!-- <!DOCTYPE html> --><!DOCTYPE html><p>"},
    // Declarations that mean standards mode stay as written.
    {"<!DOCTYPE html><p>", "<!DOCTYPE html><p>"},
    {"<!doctype HTML>\n<p>", "<!doctype HTML>\n<p>"},
    {"\xEF\xBB\xBF<!-- c --><!DOCTYPE html >", "\xEF\xBB\xBF<!-- c --><!DOCTYPE html >"},
    {"<!DOCTYPE html SYSTEM \"about:legacy-compat\">", "<!DOCTYPE html SYSTEM \"about:legacy-compat\">"},
    {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\"><p>",
     "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\"><p>"},
    {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
     "'http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd'>",
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
     "'http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd'>"},
    // Old ones (quirks or almost standards) and broken ones are replaced.
    {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><p>", "<!DOCTYPE html><p>"},
    {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
     "\"http://www.w3.org/TR/html4/loose.dtd\">\n<p>",
     "<!DOCTYPE html>\n<p>"},
    {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
     "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><p>",
     "<!DOCTYPE html><p>"},
    {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\"><p>", "<!DOCTYPE html><p>"},
    {"<!-- x --><!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\"><p>", "<!-- x --><!DOCTYPE html><p>"},
    {"<!DOCTYPE html SYSTEM \"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">", "<!DOCTYPE html>"},
    {"<!DOCTYPE svg><p>", "<!DOCTYPE html><p>"},
    {"<!DOCTYPE><p>", "<!DOCTYPE html><p>"},
    {"<!DOCTYPE html PUBLIC><p>", "<!DOCTYPE html><p>"},
    {"<!DOCTYPE html PUBLIC \"unclosed><p>", "<!DOCTYPE html><p>"},
    {"<!DOCTYPE html junk><p>", "<!DOCTYPE html><p>"},
    {"<!DOCTYPE html", "<!DOCTYPE html>"},
    // Left alone: UTF-16 pages, and pages that are one unclosed comment.
    {std::string_view("\xFF\xFE<\0p\0>\0", 8), std::string_view("\xFF\xFE<\0p\0>\0", 8)},
    {"<!-- never closed", "<!-- never closed"},
};

TEST(StandardsPage, DeclarationsInsertedOrKept) {
  for (const TPageCase &c : PageCases) {
    std::string page(c.Page);
    // Edits page in place and reports whether it changed anything, so rows whose output equals
    // their input must return false.
    const bool changed = MakeStandardsPage(page);
    EXPECT_EQ(page, c.Standards) << c.Page;
    EXPECT_EQ(changed, c.Page != c.Standards) << c.Page;
  }
}

TEST(HtmlEscape, MarkupCharacters) {
  // The apostrophe becomes the numeric form &#39;, and the other four markup characters become
  // named entities.
  EXPECT_EQ(HtmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
  // Multi-byte UTF-8 passes through byte for byte.
  EXPECT_EQ(HtmlEscape("caf\xC3\xA9"), "caf\xC3\xA9");
}

} // namespace
