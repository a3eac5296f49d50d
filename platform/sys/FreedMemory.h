#pragma once

#include <cstddef>
#include <span>

namespace velmora::sys {

// Gives the heap's free pages back to the system (glibc keeps freed memory
// for later allocations; after a burst of large answers that can be hundreds
// of megabytes that the process no longer uses). Does nothing where the C
// library has no such call.
void ReturnFreedHeap() noexcept;

// Bytes of a read-only file mapping that have been read: the whole pages in
// front of their end (from the page that holds their first byte) stop
// counting as the process's memory. They come back from the file, the same,
// when touched again; a large package read once does not stay resident.
void ReleaseReadPages(std::span<const std::byte> bytes) noexcept;

} // namespace velmora::sys
