// Arbitrary bytes as an executable: the section finder must raise EElfError or
// give a range inside the bytes, and agree with the full parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "site/ElfResources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  try {
    const auto range = velmora::FindElfSection(bytes, ".rsrc.RCDATA.VELDATA");
    if (range && (range->Offset > size || range->Size > size - range->Offset)) {
      std::abort();
    }
    const velmora::TElfImage image = velmora::ParseElfImage(bytes);
    if (range.has_value() != image.FindSection(".rsrc.RCDATA.VELDATA").has_value()) {
      std::abort();
    }
  } catch (const velmora::EElfError &) {
  }
  return 0;
}
