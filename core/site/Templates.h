#pragma once

// Template inclusion: HTML pages pull shared fragments (headers, menus,
// footers) out of other pages of the site package with a directive written as
// an HTML comment,
//
//   <!--template:parts/menu.html-->
//
// matched caselessly as "<!--template:(.+?)-->" on one line. The name is
// relative to the site's root folder (never to the page's folder), and only
// ".htm" and ".html" entries that the package holds are included; any other
// directive stays in the page as an ordinary comment.
//
// Text: page and fragment bytes are decoded with the system's ANSI code page
// and the result is encoded back with it. The code pages in use are single
// byte, so every byte of a page survives, UTF-8 pages included.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "archive/AbZipKit.h"
#include "util/Stream.h"
#include "util/SysExceptions.h"

namespace velmora {

// A failure of the pattern matcher: the matcher's own message and error code.
class ERegularExpressionError : public Exception {
public:
  ERegularExpressionError(const std::string &message, int errorCode) : Exception(message), FErrorCode(errorCode) {}
  [[nodiscard]] int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

// The extension of a package path: the text from its last "." to the end,
// empty when there is no "." or when a backslash or ":" follows it. A "/"
// does not end an extension: 'site/a.b/c' has the extension '.b/c'.
[[nodiscard]] std::string_view PackagePathExtension(std::string_view path) noexcept;

// Whether a path names a page whose directives are expanded: its extension is
// exactly ".htm" or ".html" (letter case counts).
[[nodiscard]] bool IsTemplatePage(std::string_view path) noexcept;

// Fragments that include themselves, directly or through other fragments,
// are caught where they repeat: a directive whose fragment is already on the
// chain of fragments that brought the directive into the page is not
// expanded and stays as it stands, while the rest of the page goes on being
// expanded. So every page ends without a bound.
//
// The bounds below exist only as a last guard against pathological input
// (fragments nested thousands deep, or each including the next many times over,
// so the page grows by powers). They lie far above what any ordinary page
// needs. When one is met, the page keeps every replacement made so far and
// the expansion ends there.
struct TTemplateLimits {
  // Runs over the whole page. Each nesting level of fragments takes one run,
  // and since no fragment repeats on a chain, no page needs more runs than
  // the package holds pages.
  int MaxRuns = std::numeric_limits<int>::max();
  // Bytes by which the page's text (UTF-8) may grow beyond the text as first
  // decoded.
  std::size_t MaxGrowth = std::size_t{256} << 20;
  // The work one page's expansion may do, in bytes: each run counts the
  // page's text, each replacement the text it searches (the whole page as it
  // then stands), and each directive visited its fragment's bytes plus 1 KiB
  // for looking the entry up and extracting it.
  std::size_t MaxWork = std::size_t{16} << 30;
  // The work limit is at least this many times the size of the page's text:
  // a page with N distinct includes costs about N times its size.
  std::size_t MaxWorkPerByte = 1024;
};

class TTemplateIncluder {
public:
  // zipFile is the site package's reader; appRootDir the site's root folder
  // name, put in front of every include name.
  TTemplateIncluder(archive::TAbZipKit &zipFile, std::string appRootDir, TTemplateLimits limits = {});

  // The entry index of an include target, or -1 when its extension is not
  // ".htm"/".html" or the package does not hold it.
  [[nodiscard]] int FindTemplateFile(std::string_view path) const noexcept;

  // Expands the directives of the page held by stream (the whole stream,
  // whatever its position). path is the page's package path; it plays no part
  // in resolving include names. A page without the exact text "<!--template"
  // is left untouched; otherwise the stream's content is replaced by the
  // expanded page, run after run, while the first directive left names an
  // accepted target and the last run replaced something. The position ends at
  // the end of the stream.
  //
  // Raises what the archive reader raises and ERegularExpressionError. The
  // stream then holds what it held before the failing run.
  void IncludeTemplates(std::string_view path, TMemoryStream &stream) const;

  [[nodiscard]] archive::TAbZipKit &ZipFile() const noexcept { return FZipFile; }
  [[nodiscard]] const std::string &AppRootDir() const noexcept { return FAppRootDir; }

private:
  archive::TAbZipKit &FZipFile;
  std::string FAppRootDir;
  TTemplateLimits FLimits;
};

} // namespace velmora
