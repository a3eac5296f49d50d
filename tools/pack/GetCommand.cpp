// get: the exact bytes a page of an app receives for a "vel:" URL, answered
// by the runtime's own request handler (templates included).
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "PackageSource.h"
#include "archive/AbZipKit.h"
#include "protocol/ProtocolAnswer.h"
#include "site/AppConfig.h"
#include "site/ExeHtmlSite.h"
#include "site/IniFile.h"
#include "site/SiteRequest.h"
#include "util/MessageBox.h"

namespace velmora::pack {

namespace {

constexpr std::string_view SchemePrefix = "vel:";

// Message boxes of the request handler, as lines on standard error.
class TGetMessageBoxes final : public IMessageBoxes {
public:
  TGetMessageBoxes() noexcept : FPrevious(SetMessageBoxes(this)) {}
  TGetMessageBoxes(const TGetMessageBoxes &) = delete;
  TGetMessageBoxes &operator=(const TGetMessageBoxes &) = delete;
  ~TGetMessageBoxes() override { SetMessageBoxes(FPrevious); }

  TModalResult Show(const TMessageBoxRequest &request) override {
    std::fprintf(stderr, "velmora-pack get: %s\n", request.Text.c_str());
    return TModalResult::mrOk;
  }

private:
  IMessageBoxes *FPrevious;
};

// The request text of a URL: what follows "vel:" (any letter case); a text
// without the scheme is taken as the request itself.
std::string_view RequestOf(std::string_view url) {
  if (url.size() >= SchemePrefix.size()) {
    bool same = true;
    for (std::size_t i = 0; i < SchemePrefix.size(); ++i) {
      const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
      same = same && c == SchemePrefix[i];
    }
    if (same) {
      url.remove_prefix(SchemePrefix.size());
    }
  }
  return url;
}

int RunGet(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  ExpectArgs(args, 2);
  const std::string &app = args[0];
  const std::string &url = args[1];

  // The package and its configuration, read as the runtime reads them.
  const std::unique_ptr<TStream> packageStream = OpenPackageStream(app);
  archive::TAbZipKit zipFile;
  zipFile.SetPassword(password);
  try {
    zipFile.SetStream(packageStream.get());
  } catch (const std::exception &e) {
    throw std::runtime_error(app + ": " + e.what());
  }
  TMemoryStream configBytes;
  zipFile.ExtractToStream(ConfigEntryName, &configBytes);
  TMemIniFile ini;
  ini.LoadFromBytes(configBytes.Memory());
  const TAppConfig config(ini);

  const TGetMessageBoxes boxes;
  const TSiteRequestHandler handler(zipFile, config.RootDirName(), config.AppTitle());
  std::unique_ptr<TStream> answer;
  std::string request(RequestOf(url));
  // A folder's URL without its "/" redirects, as in the runtime; a few steps
  // at most.
  for (int redirects = 0;; ++redirects) {
    handler.HandleProtocolRequest(request, answer);
    const auto *http = dynamic_cast<const protocol::TProtocolAnswer *>(answer.get());
    const auto location = http != nullptr ? http->Header("Location") : std::nullopt;
    if (!location || redirects == 5) {
      break;
    }
    request = *location;
  }
  if (const auto *http = dynamic_cast<const protocol::TProtocolAnswer *>(answer.get());
      !answer || (http != nullptr && http->Status() != protocol::HttpOk)) {
    std::fprintf(stderr, "velmora-pack get: %s: no answer for %s\n", app.c_str(), url.c_str());
    return ExitNotFound;
  }

  // Read from the start, as the browser side does.
  answer->SetPosition(0);
  std::vector<std::byte> buffer(std::size_t{1} << 16);
  for (std::size_t n = answer->Read(buffer); n > 0; n = answer->Read(buffer)) {
    if (std::fwrite(buffer.data(), 1, n, stdout) != n) {
      throw std::runtime_error("cannot write to standard output");
    }
  }
  if (std::fflush(stdout) != 0) {
    throw std::runtime_error("cannot write to standard output");
  }
  return ExitOk;
}

} // namespace

std::vector<TCommand> GetCommands() {
  return {
      {"get", "[--password PW] APP URL",
       "Writes to standard output the exact bytes that the app's pages receive for\n"
       "the vel: URL (for example vel://site/index.html), answered as the runtime\n"
       "answers it: ZIP entry names, percent-decoding, query and fragment, and the\n"
       "template directives of .htm and .html pages. APP is an app executable or a\n"
       "site package ZIP. A failure that the app would show in a message box is\n"
       "written to standard error, and the answer is still written. Exit 2 when the\n"
       "URL has no answer.\n" +
           std::string(PasswordHelp),
       RunGet},
  };
}

} // namespace velmora::pack
