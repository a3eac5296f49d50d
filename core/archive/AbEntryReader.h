#pragma once

// One entry's plain bytes, pulled on demand instead of pushed into a target:
// the same stack as an extraction (AbUnzipStreams.h: data view, decryption,
// stored copy or inflate, CRC-32), but each Read decodes only as much as it
// is asked for and keeps the decoder's state for the next one. A caller can
// hand out a large entry piece by piece without ever holding all of it.
//
// Damaged data is never a silent short entry. Every good byte is delivered
// first; the failure is raised by the Read after them (or by the same Read
// when it delivered nothing). Each call after a failure raises it again. The
// checks an extraction makes at the end (CRC-32, no byte past the declared
// size, none missing) are made when the last byte is decoded, so a Read of
// an empty buffer after the last byte raises when they failed.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "archive/AbZipExtract.h"
#include "util/Stream.h"

namespace velmora::archive {

class TAbZipArchive;
class TAbZipItem;

class TAbEntryReader {
public:
  // Opens item index of archive: reads its local header and checks the
  // password against the encryption header, asking the archive's hook as an
  // extraction does. Raises what an extraction would raise for these steps
  // and EAbZipInvalidMethod for a method the reader does not decode. The
  // archive's stream is shared: the reader seeks it before every read, so
  // several readers and extractions may take turns on one thread.
  TAbEntryReader(TAbZipArchive &archive, std::size_t index);
  // The same from an item and its extraction request (the data view etc.).
  TAbEntryReader(const TAbZipItem &item, TAbUnzipRequest request);
  TAbEntryReader(const TAbEntryReader &) = delete;
  TAbEntryReader &operator=(const TAbEntryReader &) = delete;
  ~TAbEntryReader();

  // Fills buffer from the current position as far as the entry goes and
  // returns the count; 0 at the end. Raises as described above.
  std::size_t Read(std::span<std::byte> buffer);
  // Moves count bytes on (no further than the end). A stored entry without
  // encryption seeks; any other is decoded and the bytes dropped, since
  // neither the decryption nor Deflate can start in the middle. After a seek
  // the CRC-32 of the whole entry is unknown and is not checked.
  void Skip(std::int64_t count);

  [[nodiscard]] std::int64_t Position() const noexcept { return FPosition; }
  // The uncompressed size the central directory declares.
  [[nodiscard]] std::int64_t Size() const noexcept { return FSize; }

private:
  enum class TMethod { Stored, Deflated, Decoded };
  class TInflater;

  void Open(const TAbZipItem &item, TAbUnzipRequest request);
  // Decodes at least one byte into buffer, or returns 0 when the data ends.
  std::size_t Produce(std::span<std::byte> buffer);
  // The end-of-entry checks, once the declared size has been decoded.
  void CheckEnd();
  // The data ended after FPosition bytes, before the declared size.
  [[noreturn]] void EndedEarly();

  TMethod FMethod = TMethod::Stored;
  std::unique_ptr<TStream> FSource;
  std::unique_ptr<TInflater> FInflater;
  // Deflate64 entries are decoded whole on opening (our inflater pushes its
  // output); what it delivered and how it ended.
  std::unique_ptr<TMemoryStream> FDecoded;
  std::exception_ptr FDecodeFailure;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
  std::uint32_t FExpectedCrc = 0;
  std::uint32_t FCrc = 0xFFFFFFFFu;
  bool FCrcKnown = true;
  bool FSeekable = false;
  std::exception_ptr FFailure;
};

} // namespace velmora::archive
