#include "site/SiteRequest.h"

#include <exception>

#include "site/ExeHtmlSite.h"
#include "site/ResStrings.h"
#include "util/MessageBox.h"
#include "util/StrUtils.h"

namespace velmora {

namespace {
constexpr std::string_view DefaultMessageTitle = "Error";
} // namespace

TSiteRequestHandler::TSiteRequestHandler(archive::TAbZipKit &zipFile, std::string appRootDir, std::string messageTitle,
                                         TTemplateLimits limits)
    : FZipFile(zipFile), FTemplates(zipFile, std::move(appRootDir), limits),
      FMessageTitle(messageTitle.empty() ? std::string(DefaultMessageTitle) : std::move(messageTitle)) {}

std::string TSiteRequestHandler::RequestToPackagePath(std::string_view request) {
  return TStrUtils::RemoveQueryFromUri(TStrUtils::RemoveSideSlashes(TStrUtils::UrlDecode(request)));
}

void TSiteRequestHandler::HandleProtocolRequest(std::string_view request, std::unique_ptr<TStream> &stream) const {
  const std::string path = RequestToPackagePath(request);
  stream.reset();
  const int index = FZipFile.FindFile(path);
  // The configuration holds the app's passwords: it is read by the runtime
  // itself and never served to a page. Comparing entries rather than names
  // also covers every letter case the lookup accepts.
  if (index < 0 || index == FZipFile.FindFile(ConfigEntryName)) {
    return;
  }
  // The answer belongs to the caller from here on, whatever happens next.
  auto answer = std::make_unique<TMemoryStream>();
  TMemoryStream &memory = *answer;
  stream = std::move(answer);
  try {
    FZipFile.ExtractToStream(path, &memory);
    if (IsTemplatePage(path)) {
      FTemplates.IncludeTemplates(path, memory);
    }
  } catch (const std::exception &e) {
    // A modal error box, like every failure the user sees; the request goes
    // on once it is closed.
    ShowMessageBox(FormatResString(SFileCannotBeRead.Text, {path, e.what()}), FMessageTitle, TMsgDlgType::mtError,
                   {TMsgDlgBtn::mbOK});
  }
}

} // namespace velmora
