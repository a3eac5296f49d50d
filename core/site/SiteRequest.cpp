#include "site/SiteRequest.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <span>

#include "archive/AbEntryReader.h"
#include "archive/AbZipArchive.h"
#include "protocol/ProtocolAnswer.h"
#include "site/ContentTypes.h"
#include "site/ExeHtmlSite.h"
#include "site/ResStrings.h"
#include "site/SeekIndex.h"
#include "util/Ascii.h"
#include "util/MessageBox.h"
#include "util/StrUtils.h"
#include "util/Unicode.h"

namespace velmora {

using protocol::TProtocolAnswer;

namespace {

constexpr std::string_view DefaultMessageTitle = "Error";
constexpr std::string_view StandardsDoctype = "<!DOCTYPE html>";
constexpr std::array<std::string_view, 2> IndexPages = {"index.html", "index.htm"};

bool StartsWithText(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

bool IsHtmlSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The request's bytes with "+" as a space and every escape as the byte it
// names, by the escape rules of TStrUtils::UrlDecode (up to two digits, an
// escape without a digit or with another character makes the whole empty).
std::string DecodeEscapesToBytes(std::string_view request) {
  std::string out;
  out.reserve(request.size());
  std::size_t i = 0;
  while (i < request.size()) {
    const char c = request[i];
    if (c != '%') {
      out.push_back(c == '+' ? ' ' : c);
      ++i;
      continue;
    }
    std::size_t digits = 0;
    int value = 0;
    while (digits < 2 && i + 1 + digits < request.size()) {
      const int digit = AsciiHexValue(request[i + 1 + digits]);
      if (digit < 0) {
        return {};
      }
      value = value * 16 + digit;
      ++digits;
    }
    if (digits == 0) {
      return {};
    }
    out.push_back(static_cast<char>(value));
    i += 1 + digits;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Entries read as the answer is read

// One entry of the package, decoded as it is read by a pull reader that
// keeps its place: reading on continues the decoding, a seek forward skips
// (a stored entry without encryption seeks, others decode and drop), a seek
// back starts the entry again. So a byte range decodes nothing past its end.
//
// Damaged data: an answer read whole before it is served (smaller than
// StreamedAnswerSize) ends where the good bytes end, as a whole extraction
// would serve it. A larger one goes to the browser piece by piece; there the
// failure is raised by the read after the good bytes, so that the browser
// fails the answer instead of taking a cut one for the whole.
class TPackageEntryStream final : public TStream {
public:
  TPackageEntryStream(archive::TAbZipArchive &archive, std::size_t index, std::int64_t size)
      : FArchive(archive), FIndex(index), FSize(std::max<std::int64_t>(size, 0)),
        FContainFailures(FSize < protocol::StreamedAnswerSize) {}

  std::size_t Read(std::span<std::byte> buffer) override {
    if (FEnded) {
      return 0;
    }
    try {
      archive::TAbEntryReader &reader = ReaderAt(FPosition);
      const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(FSize - FPosition, 0),
                                                                          static_cast<std::int64_t>(buffer.size())));
      const std::size_t got = reader.Read(buffer.first(wanted));
      FPosition += static_cast<std::int64_t>(got);
      return got;
    } catch (...) {
      if (!FContainFailures) {
        throw;
      }
      FEnded = true;
      FSize = std::min(FSize, FPosition);
      return 0;
    }
  }
  std::size_t Write(std::span<const std::byte> /*buffer*/) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) {
      base = FPosition;
    } else if (origin == TSeekOrigin::soEnd) {
      base = FSize;
    }
    FPosition = std::clamp<std::int64_t>(base + offset, 0, FSize);
    return FPosition;
  }
  [[nodiscard]] std::int64_t Size() override { return FSize; }

private:
  archive::TAbEntryReader &ReaderAt(std::int64_t position) {
    if (!FReader || FReader->Position() > position) {
      FReader.reset();
      FReader = std::make_unique<archive::TAbEntryReader>(FArchive, FIndex);
    }
    FReader->Skip(position - FReader->Position());
    return *FReader;
  }

  archive::TAbZipArchive &FArchive;
  std::size_t FIndex;
  std::int64_t FSize;
  bool FContainFailures;
  bool FEnded = false;
  std::int64_t FPosition = 0;
  std::unique_ptr<archive::TAbEntryReader> FReader;
};

// ---------------------------------------------------------------------------
// Document-type declarations

// Public identifiers of declarations that mean standards mode already
// (compared from their start, without regard to letter case). Every other
// public identifier is an old one that asks for quirks or almost-standards
// mode, or one the engine does not know.
constexpr std::array<std::string_view, 6> StandardsPublicIds = {
    "-//W3C//DTD HTML 4.01//", "-//W3C//DTD HTML 4.0//",  "-//W3C//DTD XHTML 1.0 Strict//",
    "-//W3C//DTD XHTML 1.1//", "-//W3C//DTD XHTML Basic", "-//W3C//DTD XHTML+RDFa",
};
// The one system identifier that asks for quirks mode on its own.
constexpr std::string_view QuirksSystemId = "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd";

// Reads a quoted identifier at pos (after spaces); nullopt when there is none.
std::optional<std::string_view> QuotedId(std::string_view decl, std::size_t &pos) {
  while (pos < decl.size() && IsHtmlSpace(decl[pos])) {
    ++pos;
  }
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) {
    return std::nullopt;
  }
  const std::size_t end = decl.find(decl[pos], pos + 1);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view id = decl.substr(pos + 1, end - pos - 1);
  pos = end + 1;
  return id;
}

// decl: from "<!" up to, not including, its ">".
bool IsStandardsDoctype(std::string_view decl) {
  std::size_t pos = std::string_view("<!DOCTYPE").size();
  while (pos < decl.size() && IsHtmlSpace(decl[pos])) {
    ++pos;
  }
  std::size_t nameEnd = pos;
  while (nameEnd < decl.size() && !IsHtmlSpace(decl[nameEnd])) {
    ++nameEnd;
  }
  if (nameEnd - pos != 4 || !StartsWithText(decl.substr(pos), "html")) {
    return false;
  }
  pos = nameEnd;
  while (pos < decl.size() && IsHtmlSpace(decl[pos])) {
    ++pos;
  }
  const std::string_view rest = decl.substr(pos);
  if (rest.empty()) {
    return true;
  }
  std::optional<std::string_view> publicId;
  std::optional<std::string_view> systemId;
  if (StartsWithText(rest, "public")) {
    pos += 6;
    publicId = QuotedId(decl, pos);
    if (!publicId) {
      return false;
    }
    systemId = QuotedId(decl, pos);
  } else if (StartsWithText(rest, "system")) {
    pos += 6;
    systemId = QuotedId(decl, pos);
    if (!systemId) {
      return false;
    }
  } else {
    return false;
  }
  while (pos < decl.size() && IsHtmlSpace(decl[pos])) {
    ++pos;
  }
  if (pos != decl.size()) {
    return false;
  }
  if (systemId && systemId->size() == QuirksSystemId.size() && StartsWithText(*systemId, QuirksSystemId)) {
    return false;
  }
  if (!publicId) {
    return true;
  }
  return std::any_of(StandardsPublicIds.begin(), StandardsPublicIds.end(),
                     [&](std::string_view id) { return StartsWithText(*publicId, id); });
}

// ---------------------------------------------------------------------------
// Answers of our own

std::unique_ptr<TProtocolAnswer> TextAnswer(int status, std::string_view html) {
  auto body = std::make_unique<TMemoryStream>();
  body->WriteBuffer(AsBytes(html));
  auto answer = std::make_unique<TProtocolAnswer>(std::move(body), status);
  answer->AddHeader("Content-Type", "text/html; charset=utf-8");
  return answer;
}

std::unique_ptr<TProtocolAnswer> NotFoundAnswer(std::string_view path) {
  const std::string shown = HtmlEscape(SanitizeUtf8("/" + std::string(path)));
  return TextAnswer(protocol::HttpNotFound,
                    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Not found</title></head>\n"
                    "<body><h1>Not found</h1>\n<p>The application has no file " +
                        shown + ".</p></body></html>\n");
}

// The page also moves on by itself, for browsers that show a redirect's page
// instead of following it.
std::unique_ptr<TProtocolAnswer> RedirectAnswer(const std::string &location) {
  const std::string shown = HtmlEscape(location);
  auto answer = TextAnswer(protocol::HttpMovedPermanently,
                           "<!DOCTYPE html>\n<meta http-equiv=\"refresh\" content=\"0; url=" + shown +
                               "\">\n<p>Moved to <a href=\"" + shown + "\">" + shown + "</a>.</p>\n");
  answer->AddHeader("Location", location);
  return answer;
}

} // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out.push_back(c);
    }
  }
  return out;
}

bool MakeStandardsPage(std::string &page) {
  std::size_t pos = 0;
  if (page.starts_with("\xEF\xBB\xBF")) {
    pos = 3;
  } else if (page.starts_with("\xFE\xFF") || page.starts_with("\xFF\xFE")) {
    return false;
  }
  // Spaces, comments and an XML declaration may come before the declaration
  // without changing what it means.
  for (;;) {
    while (pos < page.size() && IsHtmlSpace(page[pos])) {
      ++pos;
    }
    const std::string_view rest = std::string_view(page).substr(pos);
    if (rest.starts_with("<!--")) {
      const std::size_t end = page.find("-->", pos + 4);
      if (end == std::string::npos) {
        return false;
      }
      pos = end + 3;
    } else if (rest.starts_with("<?")) {
      const std::size_t end = page.find('>', pos + 2);
      if (end == std::string::npos) {
        return false;
      }
      pos = end + 1;
    } else {
      break;
    }
  }
  if (StartsWithText(std::string_view(page).substr(pos), "<!DOCTYPE")) {
    const std::size_t end = page.find('>', pos);
    const std::size_t declEnd = end == std::string::npos ? page.size() : end;
    if (end != std::string::npos && IsStandardsDoctype(std::string_view(page).substr(pos, declEnd - pos))) {
      return false;
    }
    page.replace(pos, end == std::string::npos ? std::string::npos : end + 1 - pos, StandardsDoctype);
    return true;
  }
  page.insert(pos, StandardsDoctype);
  return true;
}

TSiteRequestHandler::TSiteRequestHandler(archive::TAbZipKit &zipFile, std::string appRootDir, std::string messageTitle,
                                         TTemplateLimits limits)
    : FZipFile(zipFile), FTemplates(zipFile, std::move(appRootDir), limits),
      FMessageTitle(messageTitle.empty() ? std::string(DefaultMessageTitle) : std::move(messageTitle)) {}

std::string TSiteRequestHandler::RequestToPackagePath(std::string_view request) {
  std::string decoded = DecodeEscapesToBytes(request);
  // Bytes that are not UTF-8 come from a page in a single-byte code page:
  // each escape is then the character of that value.
  if (!IsStrictUtf8(decoded)) {
    decoded = TStrUtils::UrlDecode(request);
  }
  return TStrUtils::RemoveQueryFromUri(TStrUtils::RemoveSideSlashes(decoded));
}

int TSiteRequestHandler::FindServable(std::string_view path) const noexcept {
  const int index = FZipFile.FindFile(path);
  // The configuration holds the app's passwords: it is read by the runtime
  // itself and never served to a page. Comparing entries rather than names
  // also covers every letter case the lookup accepts. The seek index is the
  // reader's own too.
  if (index < 0 || index == FZipFile.FindFile(ConfigEntryName) || index == FZipFile.FindFile(SeekIndexEntryName)) {
    return -1;
  }
  return index;
}

void TSiteRequestHandler::HandleProtocolRequest(std::string_view request, std::unique_ptr<TStream> &stream) const {
  stream.reset();
  std::string path = RequestToPackagePath(request);
  int index = FindServable(path);
  if (index < 0) {
    // A folder: its index page, but only under the folder's own URL (with
    // the "/"), so that the page's relative links resolve inside it.
    std::string folder = path;
    while (!folder.empty() && folder.back() == '/') {
      folder.pop_back();
    }
    const std::size_t queryStart = request.find_first_of("?#");
    const std::string_view requestPath = request.substr(0, queryStart);
    for (const std::string_view page : IndexPages) {
      if (folder.empty()) {
        break;
      }
      const std::string candidate = folder + "/" + std::string(page);
      const int found = FindServable(candidate);
      if (found < 0) {
        continue;
      }
      if (!requestPath.ends_with('/')) {
        // The same URL with the "/": relative to the scheme, so it stays on
        // the host and scheme of the request.
        std::string location(requestPath);
        location += '/';
        if (queryStart != std::string_view::npos) {
          location += request.substr(queryStart);
        }
        stream = RedirectAnswer(location);
        return;
      }
      path = candidate;
      index = found;
      break;
    }
  }
  if (index < 0) {
    stream = NotFoundAnswer(path);
    return;
  }

  const std::string_view type = KnownContentType(path);
  archive::TAbZipArchive *archive = FZipFile.Archive();
  // Entries other than pages are read from the package as the answer is
  // read. Only straight from the archive itself: its index must name the
  // same entry as the lookup's.
  if (type != "text/html" && archive != nullptr && archive->Status() == archive::TAbArchiveStatus::asReady &&
      archive->ItemList().Find(path) == index) {
    const auto item = static_cast<std::size_t>(index);
    auto answer = std::make_unique<TProtocolAnswer>(
        std::make_unique<TPackageEntryStream>(*archive, item, archive->ItemList()[item].UncompressedSize()));
    if (!type.empty()) {
      answer->AddHeader("Content-Type", std::string(type));
    }
    stream = std::move(answer);
    return;
  }

  // The answer belongs to the caller from here on, whatever happens next.
  auto body = std::make_unique<TMemoryStream>();
  TMemoryStream &memory = *body;
  auto answer = std::make_unique<TProtocolAnswer>(std::move(body));
  if (!type.empty()) {
    answer->AddHeader("Content-Type", std::string(type));
  }
  stream = std::move(answer);
  try {
    FZipFile.ExtractToStream(path, &memory);
    if (IsTemplatePage(path)) {
      FTemplates.IncludeTemplates(path, memory);
    }
    if (type == "text/html") {
      std::string page(AsText(memory.Memory()));
      if (MakeStandardsPage(page)) {
        memory.Clear();
        memory.WriteBuffer(AsBytes(page));
      }
    }
  } catch (const std::exception &e) {
    // A modal error box, like every failure the user sees; the request goes
    // on once it is closed.
    ShowMessageBox(FormatResString(SFileCannotBeRead.Text, {path, e.what()}), FMessageTitle, TMsgDlgType::mtError,
                   {TMsgDlgBtn::mbOK});
  }
}

} // namespace velmora
