/*
 * Builds site packages in memory the way the packer writes them and opens them through the zip
 * kit, and installs a message-box recorder for a scope. TTestSite's members must stay declared in
 * this order: bytes, then the stream over them, then the kit reading that stream.
 */
#include "support/TestSite.h"

#include "BuildConfig.h"

namespace velmora::testing {

std::string PackagePassword() {
  return build::PackagePassword;
}

TTestZipEntry PackedEntry(std::string name, std::string data) {
  TTestZipEntry entry;
  entry.Name = std::move(name);
  entry.Data = std::move(data);
  entry.Password = PackagePassword();
  entry.ExtraFlags = 0x000A;
  return entry;
}

TTestSite::TTestSite(const std::vector<TTestZipEntry> &entries)
    : FBytes(MakeTestZip(entries)), FStream(AsBytes(FBytes)) {
  FKit.SetPassword(PackagePassword());
  FKit.SetStream(&FStream);
}

// The recorder installs itself and keeps whatever was installed before; the destructor puts that
// back, so nested recorders must end in reverse order.
TRecordedMessageBoxes::TRecordedMessageBoxes() noexcept : FPrevious(SetMessageBoxes(this)) {}

TRecordedMessageBoxes::~TRecordedMessageBoxes() {
  SetMessageBoxes(FPrevious);
}

TModalResult TRecordedMessageBoxes::Show(const TMessageBoxRequest &request) {
  FShown.push_back(request);
  return TModalResult::mrOk;
}

std::string StreamBytes(const TMemoryStream &stream) {
  return std::string(AsText(stream.Memory()));
}

} // namespace velmora::testing
