#pragma once

// Site request resolution: the text of a "vel:" URL after the scheme's colon
// comes in, the bytes of the package entry it names go out (pages with their
// template directives expanded), or no answer at all. Browser and URL layer
// play no part here; the main window's request handler calls this.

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
  [[nodiscard]] static std::string RequestToPackagePath(std::string_view request);

  // Answers a request. stream is emptied first and stays empty when the
  // package has no entry of that path (no other name is tried), and when the
  // path names the configuration entry, which is never served. Otherwise a
  // new memory stream is put into stream at once, before anything that can
  // fail, and the entry is extracted into it; ".htm" and ".html" pages then
  // have their directives expanded. Failures inside the extraction are
  // contained by the reader: the stream holds what it delivered. A failure
  // raised while the answer is built is shown in an error box naming the path
  // and the failure, and the stream is served with what it holds by then.
  // The stream's position is left where the work left it.
  void HandleProtocolRequest(std::string_view request, std::unique_ptr<TStream> &stream) const;

  [[nodiscard]] const TTemplateIncluder &Templates() const noexcept { return FTemplates; }

private:
  archive::TAbZipKit &FZipFile;
  TTemplateIncluder FTemplates;
  std::string FMessageTitle;
};

} // namespace velmora
