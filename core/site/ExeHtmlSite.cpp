#include "site/ExeHtmlSite.h"

#include <cstdio>

#include "BuildConfig.h"
#include "archive/AbExceptions.h"
#include "util/ApplicationTerminate.h"
#include "util/MessageBox.h"

namespace velmora {

std::unique_ptr<TExeHtmlSite> ExeHtmlSite;

namespace {

constexpr std::string_view WrongPackagePasswordText =
    "This app cannot read its site package: it was packed under another package password than this "
    "program was built with. Build the app again with velmora-pack and this program's password.";

} // namespace

TExeHtmlSite::TExeHtmlSite(const TResourceOpener &openResource) {
  FZipFile = std::make_unique<archive::TAbZipKit>();
  FZipFile->SetPassword(build::PackagePassword);
  FZipFile->SetArchiveType(archive::TAbArchiveType::atZip);
  FZipFile->SetForceType(true);
  FIniFile = std::make_unique<TMemIniFile>();

  FResourceStream = openResource(PackageResourceType, PackageResourceName);
  if (FResourceStream->Size() == 0) {
    ShowMessageBox(InvalidPackageText, InvalidPackageTitle, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    throw EApplicationTerminate(0);
  }
  FResourceStream->SetPosition(0);
  FZipFile->SetStream(FResourceStream.get());

  // A missing or undecodable entry leaves the stream empty or partly filled;
  // the store then holds what was delivered and every other key its default.
  TMemoryStream config;
  bool wrongPassword = false;
  FZipFile->OnProcessItemFailure = [&](auto &, const archive::TAbZipItem &, auto, auto, int errorCode,
                                       std::string_view) { wrongPassword |= errorCode == archive::AbInvalidPassword; };
  FZipFile->ExtractToStream(ConfigEntryName, &config);
  FZipFile->OnProcessItemFailure = nullptr;
  if (wrongPassword) {
    // The app was packed under another package password than this runtime
    // was built with: no page of it can be read either. Said once, on
    // standard error and in a box, before the empty window.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(WrongPackagePasswordText.size()), WrongPackagePasswordText.data());
    ShowMessageBox(WrongPackagePasswordText, InvalidPackageTitle, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
  }
  config.SetPosition(0);
  FIniFile->LoadFromBytes(config.Memory());
}

TExeHtmlSite::TExeHtmlSite(std::shared_ptr<const archive::IAbEntrySource> source) {
  FZipFile = std::make_unique<archive::TAbZipKit>();
  FZipFile->SetEntrySource(std::move(source));
  FIniFile = std::make_unique<TMemIniFile>();
  TMemoryStream config;
  FZipFile->ExtractToStream(ConfigEntryName, &config);
  FIniFile->LoadFromBytes(config.Memory());
}

TExeHtmlSite::~TExeHtmlSite() {
  FIniFile.reset();
  FZipFile.reset();
  FResourceStream.reset();
}

} // namespace velmora
