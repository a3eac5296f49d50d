#pragma once

// Site request resolution: the text of a "vel:" URL after the scheme's colon
// comes in, an answer goes out as a web server gives one: the bytes of the
// package entry it names (pages with their template directives expanded and
// rendered in standards mode), a folder's index page, a redirect to a
// folder's slash form, or a "not found" page. Browser and URL layer play no
// part here; the main window's request handler calls this.

#include <memory>
#include <string>
#include <string_view>

#include "archive/AbZipKit.h"
#include "site/Templates.h"
#include "util/Stream.h"

namespace velmora {

class TSiteRequestHandler {
public:
  // zipFile is the site package's reader, appRootDir the site's root folder
  // name (for include names), messageTitle the title of the failure box (the
  // app's title; "Error" when it is empty).
  TSiteRequestHandler(archive::TAbZipKit &zipFile, std::string appRootDir, std::string messageTitle,
                      TTemplateLimits limits = {});

  // The package path a request names: percent-decoded, then the "/" at both
  // ends removed, then query and fragment cut off, in that order. So an
  // escaped "?" or "#" also cuts the path, a "/" just before the query stays,
  // and an invalid escape gives the empty path. Nothing is added to it.
  // Escapes whose bytes form UTF-8 decode as UTF-8 ("%C3%A9" is "é"); when
  // they do not, every escape is one character U+0000-U+00FF ("%E9" is "é"
  // too), the form of pages in a single-byte code page.
  [[nodiscard]] static std::string RequestToPackagePath(std::string_view request);

  // Answers a request; stream is emptied first and always holds a
  // protocol::TProtocolAnswer on return:
  // - the entry of the path, when the package has one (the configuration
  //   entry never counts): status 200;
  // - otherwise, when the path names a folder holding "index.html" or
  //   "index.htm": that page when the request's path ends with "/", else a
  //   redirect (301) to the same URL with the "/" added, so that the page's
  //   relative links resolve against the folder;
  // - otherwise status 404 with a small page naming the path.
  // The answer is put into stream at once, before anything that can fail.
  // HTML pages (".htm", ".html") are read whole, have their directives
  // expanded (exact, lower-case extension only) and are made to render in
  // standards mode (MakeStandardsPage); other entries are read from the
  // package only as the answer is read, so that a byte range of a stored
  // entry decodes nothing past its end. Failures inside the extraction of an
  // answer smaller than protocol::StreamedAnswerSize are contained by the
  // reader: the answer holds what it delivered; a larger answer raises from
  // the read after its good bytes (it is streamed to the browser). A failure
  // raised while a page is built is shown in an error box naming the path and
  // the failure, and the answer is served with what it holds by then.
  void HandleProtocolRequest(std::string_view request, std::unique_ptr<TStream> &stream) const;

  [[nodiscard]] const TTemplateIncluder &Templates() const noexcept { return FTemplates; }

private:
  [[nodiscard]] int FindServable(std::string_view path) const noexcept;

  archive::TAbZipKit &FZipFile;
  TTemplateIncluder FTemplates;
  std::string FMessageTitle;
};

// Makes an HTML page render in the engine's standards mode: a page whose
// document-type declaration is missing, or one that puts the engine in quirks
// or almost-standards mode, gets "<!DOCTYPE html>" in its place (or before the
// first tag, after a byte-order mark, comments and an XML declaration). A
// declaration that already means standards mode stays as written. Returns
// whether the page was changed. A page in UTF-16 (by its byte-order mark) is
// left alone.
bool MakeStandardsPage(std::string &page);

// The text with "&", "<", ">", '"' and "'" written as character references.
[[nodiscard]] std::string HtmlEscape(std::string_view text);

} // namespace velmora
