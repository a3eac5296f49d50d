#pragma once

// Site packages made at test time and opened in memory as the runtime opens
// its own, and a message-box implementation that records what it is shown.

#include <memory>
#include <string>
#include <vector>

#include "archive/AbZipKit.h"
#include "support/TestZip.h"
#include "util/MessageBox.h"
#include "util/Stream.h"

namespace velmora::testing {

// The password this build's packages are made with.
[[nodiscard]] std::string PackagePassword();

// An entry as the packer writes it: encrypted with the package password and
// deflated.
[[nodiscard]] TTestZipEntry PackedEntry(std::string name, std::string data);

// A package built from entries and opened with the package password.
class TTestSite {
public:
  explicit TTestSite(const std::vector<TTestZipEntry> &entries);
  TTestSite(const TTestSite &) = delete;
  TTestSite &operator=(const TTestSite &) = delete;

  [[nodiscard]] archive::TAbZipKit &Kit() noexcept { return FKit; }
  [[nodiscard]] const std::string &Bytes() const noexcept { return FBytes; }

private:
  std::string FBytes;
  TReadOnlyMemoryStream FStream;
  archive::TAbZipKit FKit;
};

// Installed for its lifetime; records every box and answers it with OK.
class TRecordedMessageBoxes final : public IMessageBoxes {
public:
  TRecordedMessageBoxes() noexcept;
  TRecordedMessageBoxes(const TRecordedMessageBoxes &) = delete;
  TRecordedMessageBoxes &operator=(const TRecordedMessageBoxes &) = delete;
  ~TRecordedMessageBoxes() override;

  TModalResult Show(const TMessageBoxRequest &request) override;
  [[nodiscard]] const std::vector<TMessageBoxRequest> &Shown() const noexcept { return FShown; }

private:
  std::vector<TMessageBoxRequest> FShown;
  IMessageBoxes *FPrevious;
};

// The bytes of a memory stream as a string.
[[nodiscard]] std::string StreamBytes(const TMemoryStream &stream);

} // namespace velmora::testing
