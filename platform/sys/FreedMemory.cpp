#include "FreedMemory.h"

#include <cstdlib> // defines __GLIBC__ under glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if !defined(_WIN32)
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velmora::sys {

void ReturnFreedHeap() noexcept {
#if defined(__GLIBC__)
  // 0: keep no extra room at the top of the main heap.
  malloc_trim(0);
#endif
}

void ReleaseReadPages(std::span<const std::byte> bytes) noexcept {
#if !defined(_WIN32)
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t from = first - first % page;
  const std::uintptr_t end = first + bytes.size();
  const std::uintptr_t to = end - end % page; // the last page may still be read on
  if (bytes.empty() || to <= from) {
    return;
  }
  // A private mapping that is never written holds nothing but the file's
  // bytes: dropping its pages loses nothing. The page start is reached from
  // the span's own pointer, which keeps its provenance.
  std::byte *start = const_cast<std::byte *>(bytes.data()) - (first - from);
  madvise(start, to - from, MADV_DONTNEED);
#else
  static_cast<void>(bytes); // the system trims a working set by itself
#endif
}

} // namespace velmora::sys
