#pragma once

// Writes site packages: ZIP archives (APPNOTE.TXT) in the one form the runtime
// is made for. Every entry is encrypted with the traditional PKWARE encryption
// (APPNOTE 6.1) under the package password. Entries are compressed with
// Deflate at the highest level, except files whose format is compressed
// already (audio, video, images, fonts, archives: StoresUncompressed), which
// are stored (method 0): Deflate would not shrink them, and a stored entry can
// be read from any offset, which media players need to seek.
//
//   local header   flags 0x000B (encrypted, maximum compression, data
//                  descriptor; 0x0009 for a stored entry), version needed
//                  2.1, method 8 (or 0), DOS time and date, CRC-32 and both
//                  sizes (the same values as the central directory), name,
//                  no extra field
//   data           12-byte encryption header (11 random bytes, then the high
//                  byte of the DOS time as the password check), then the
//                  compressed (or stored) bytes, all encrypted as one stream
//   descriptor     signature 0x08074B50, CRC-32, compressed size (header
//                  included), uncompressed size
//
// then the central directory (version made by 2.1 on MS-DOS, the same flags,
// no extra fields or comments, attributes 0x20 "archive") and the end record
// with an empty comment. No Zip64: the package stays below 4 GiB and 65,535
// entries.
//
// Names that are not plain ASCII carry flag 0x0800 (UTF-8 name). Stored
// entries of TSeekIndex::MinimumSize and more get their keys recorded every
// TSeekIndex::Spacing bytes; Finish writes the record as the entry
// "vel-seek" (site/SeekIndex.h) before the central directory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "site/SeekIndex.h"

namespace velmora::pack {

// A source of the encryption headers' random bytes.
class TRandomBytes {
public:
  TRandomBytes() = default;
  TRandomBytes(const TRandomBytes &) = delete;
  TRandomBytes &operator=(const TRandomBytes &) = delete;
  virtual ~TRandomBytes() = default;
  virtual void Fill(std::span<std::byte> out) = 0;
};

// The system's secure random source (getrandom). With the environment
// variable VELMORA_PACK_TEST_SEED set to a decimal number, a fixed sequence
// instead, so that tests get byte-identical packages; never for real apps.
[[nodiscard]] std::unique_ptr<TRandomBytes> MakeRandomSource();

// An MS-DOS time stamp: seconds in 2-second steps, years 1980-2107.
struct TDosDateTime {
  std::uint16_t Time = 0; // hour << 11 | minute << 5 | second / 2
  std::uint16_t Date = 0; // (year - 1980) << 9 | month << 5 | day
};

// The UTC time of a Unix time, clamped to the range of DOS time stamps.
[[nodiscard]] TDosDateTime DosDateTimeOf(std::int64_t unixTime);
// Reads "@SECONDS" or "SECONDS" (a Unix time), or an ISO 8601 UTC date and
// time "YYYY-MM-DD[(T| )HH:MM[:SS]][Z]". Raises std::invalid_argument naming
// the problem, also for times outside 1980-01-01 to 2107-12-31.
[[nodiscard]] std::int64_t ParseTimeArgument(std::string_view text);

// Whether an entry of that name is stored without compression: its extension
// (any letter case) names a compressed format.
[[nodiscard]] bool StoresUncompressed(std::string_view name) noexcept;

// Why a name cannot be stored in a package, or "" when it can.
[[nodiscard]] std::string EntryNameProblem(std::string_view name);

class TPackageWriter {
public:
  using TSink = std::function<void(std::span<const std::byte>)>;

  TPackageWriter(std::string password, TRandomBytes &random) : FPassword(std::move(password)), FRandom(random) {}
  // Hands each entry to sink as soon as it is written, so that only the
  // central directory stays in memory; Finish then returns nothing.
  TPackageWriter(std::string password, TRandomBytes &random, TSink sink)
      : FPassword(std::move(password)), FRandom(random), FSink(std::move(sink)) {}

  // Appends an entry. Raises std::runtime_error for a name that cannot be
  // stored or when the package would outgrow the ZIP limits.
  void Add(std::string_view name, std::span<const std::byte> data, TDosDateTime stamp);
  // Appends the central directory and the end record and hands the archive over.
  [[nodiscard]] std::vector<std::byte> Finish();

  [[nodiscard]] std::size_t Count() const noexcept { return FCount; }
  // The bytes of the archive written so far.
  [[nodiscard]] std::uint64_t Size() const noexcept { return FFlushed + FArchive.size(); }

private:
  std::string FPassword;
  TRandomBytes &FRandom;
  std::vector<std::byte> FArchive;
  std::vector<std::byte> FCentral;
  std::size_t FCount = 0;
  TSink FSink;
  std::uint64_t FFlushed = 0; // bytes handed to FSink
  // Keys of the large stored entries, written by Finish as the last entry.
  TSeekIndex FSeekIndex;
  TDosDateTime FSeekIndexStamp;
};

} // namespace velmora::pack
