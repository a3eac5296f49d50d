// Opens arbitrary bytes as a site package and extracts every entry.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "BuildConfig.h"
#include "archive/AbZipKit.h"

namespace {

// Counts what it is given and keeps none of it; refuses more than a bound so
// that a small input cannot make the target run for long.
class TBoundedSink final : public velmora::TStream {
public:
  std::size_t Read(std::span<std::byte> /*buffer*/) override { return 0; }
  std::size_t Write(std::span<const std::byte> buffer) override {
    if (FWritten > Limit) {
      return 0;
    }
    FWritten += buffer.size();
    return buffer.size();
  }
  std::int64_t Seek(std::int64_t offset, velmora::TSeekOrigin origin) override {
    return origin == velmora::TSeekOrigin::soBeginning ? offset : static_cast<std::int64_t>(FWritten);
  }

private:
  static constexpr std::size_t Limit = 64u << 20;
  std::size_t FWritten = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace velmora::archive;
  velmora::TReadOnlyMemoryStream stream(std::as_bytes(std::span(data, size)));
  TAbZipKit kit;
  kit.SetPassword(velmora::build::PackagePassword);
  try {
    kit.SetStream(&stream);
  } catch (const std::exception &) {
    // A refused archive may still leave the items read before the failure.
  }
  TAbZipArchive *archive = kit.Archive();
  if (archive == nullptr || archive->Status() != TAbArchiveStatus::asReady) {
    return 0;
  }
  for (std::size_t i = 0; i < archive->Count(); ++i) {
    (void)kit.FindFile(archive->ItemList()[i].FileName());
    TBoundedSink sink;
    archive->ExtractItemToStreamAt(i, &sink);
    velmora::TNullStream discard;
    (void)archive->ExtractItemTo(i, discard);
    (void)archive->ItemRange(i);
  }
  (void)archive->FindOverlappingItems();
  TBoundedSink sink;
  kit.ExtractToStream("site/index.html", &sink);
  return 0;
}
