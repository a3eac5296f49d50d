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

// How far the expansion of one page may go. A fragment that includes itself,
// directly or through other fragments, would otherwise make the runs go on
// without end; when a bound is met the page is delivered as the last whole
// run left it.
struct TTemplateLimits {
  // Runs over the whole page. Each nesting level of fragments takes one run,
  // so a site needs as many runs as its deepest chain of includes.
  int MaxRuns = 64;
  // Bytes by which the page's text may grow beyond its size as first
  // extracted. A fragment that includes itself twice doubles the page with
  // every replacement, so a run limit alone does not bound the memory.
  std::size_t MaxGrowth = std::size_t{16} << 20;
  // The work one page's expansion may do, in bytes: each run counts the
  // page's text, each replacement the text it searches (the whole page as it
  // then stands), and each directive visited its fragment's bytes plus 1 KiB
  // for looking the entry up and extracting it. At least 128 times the page's
  // size. Fragments that include each other can make every replacement add a
  // little to a page that many replacements then search.
  std::size_t MaxWork = std::size_t{64} << 20;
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
  // accepted target. The position ends at the end of the stream.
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
