// Opens arbitrary bytes as a site package and pulls every entry through the
// entry reader in pieces, skipping into some; whatever the reader delivers
// before it ends must be what the whole extraction of the entry writes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "BuildConfig.h"
#include "archive/AbEntryReader.h"
#include "archive/AbZipKit.h"

namespace {

// No entry is read past this many bytes, so a small input cannot make the
// target run for long.
constexpr std::int64_t Limit = 16 << 20;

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
  // The piece size and the skip come from the input's last bytes.
  const std::size_t piece = size > 0 ? 1 + data[size - 1] * 61u : 4096;
  const std::int64_t skip = size > 1 ? data[size - 2] * 97 : 0;
  std::vector<std::byte> buffer(piece);
  for (std::size_t i = 0; i < archive->Count(); ++i) {
    const std::int64_t declared = archive->ItemList()[i].UncompressedSize();
    if (declared > Limit) {
      continue;
    }
    velmora::TMemoryStream whole;
    const bool extracted = !archive->ExtractItemTo(i, whole).has_value();
    const std::span<const std::byte> expected = whole.Memory();
    for (const std::int64_t first : {std::int64_t{0}, skip}) {
      std::vector<std::byte> got;
      bool failed = false;
      try {
        TAbEntryReader reader(*archive, i);
        reader.Skip(first);
        for (std::size_t n = reader.Read(buffer); n > 0; n = reader.Read(buffer)) {
          got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        }
      } catch (const std::exception &) {
        failed = true;
      }
      // An entry that extracts cleanly reads cleanly and the same, from any
      // start; one that does not fails the reader too (a skip past its end
      // may leave nothing to find), and what it gave is a true part of it.
      const auto start = static_cast<std::size_t>(std::min<std::int64_t>(first, std::max<std::int64_t>(declared, 0)));
      if (extracted && (failed || got.size() + start != expected.size())) {
        std::abort();
      }
      if (!extracted && first == 0 && !failed) {
        std::abort();
      }
      if (start <= expected.size() &&
          !std::equal(got.begin(),
                      got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), expected.size() - start)),
                      expected.begin() + static_cast<std::ptrdiff_t>(start))) {
        std::abort();
      }
    }
  }
  return 0;
}
