#include "site/ExeHtmlSite.h"

#include "BuildConfig.h"
#include "util/ApplicationTerminate.h"
#include "util/MessageBox.h"

namespace velmora {

std::unique_ptr<TExeHtmlSite> ExeHtmlSite;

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
  FZipFile->ExtractToStream(ConfigEntryName, &config);
  config.SetPosition(0);
  FIniFile->LoadFromBytes(config.Memory());
}

TExeHtmlSite::~TExeHtmlSite() {
  FIniFile.reset();
  FZipFile.reset();
  FResourceStream.reset();
}

} // namespace velmora
