// Arbitrary bytes as a Windows executable: the resource finder must raise
// EPeError or give a range inside the bytes that the full read agrees with,
// and the resource writer must take the image or raise, never read outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "site/PeResources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  try {
    const auto range = velmora::FindPeResource(bytes, velmora::PeResourceTypeRcData, "VELDATA");
    if (range && (range->Offset > size || range->Size > size - range->Offset)) {
      std::abort();
    }
    bool listed = false;
    for (const velmora::TPeResource &r : velmora::ReadPeResources(bytes)) {
      if (r.Data.data() < bytes.data() || r.Data.data() + r.Data.size() > bytes.data() + size) {
        std::abort();
      }
      listed = listed || (range && r.Data.data() == bytes.data() + range->Offset);
    }
    if (range && !listed) {
      std::abort();
    }
    // Small images only: the copy is as large as the image.
    if (size < 1 << 16) {
      const velmora::TPeResourceAppender appender(bytes, "VELDATA");
      (void)appender.Header(3);
    }
  } catch (const velmora::EPeError &) {
  } catch (const std::runtime_error &) {
  }
  return 0;
}
