#pragma once

// The records of a ZIP archive that the reader keeps, as the application note
// (APPNOTE.TXT, 4.3) lays them out. All integers are little-endian on disk.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::archive {

// Record signatures ("PK" followed by two bytes).
inline constexpr std::uint32_t AbZipLocalFileHeaderSignature = 0x04034B50u;              // PK 3 4
inline constexpr std::uint32_t AbZipCentralDirectorySignature = 0x02014B50u;             // PK 1 2
inline constexpr std::uint32_t AbZipEndCentralDirectorySignature = 0x06054B50u;          // PK 5 6
inline constexpr std::uint32_t AbZip64EndCentralDirectorySignature = 0x06064B50u;        // PK 6 6
inline constexpr std::uint32_t AbZip64EndCentralDirectoryLocatorSignature = 0x07064B50u; // PK 6 7

inline constexpr std::size_t AbZipEndCentralDirectorySize = 22;
inline constexpr std::size_t AbZip64EndCentralDirectoryLocatorSize = 20;
inline constexpr std::size_t AbZip64EndCentralDirectorySize = 56;
inline constexpr std::size_t AbZipCentralDirectoryHeaderSize = 46;
inline constexpr std::size_t AbZipLocalFileHeaderSize = 30;

// Extra-field sub-record identifiers the reader understands.
inline constexpr std::uint16_t AbZip64ExtraFieldId = 0x0001;        // 64-bit sizes and offset
inline constexpr std::uint16_t AbInfoZipUnicodePathId = 0x7075;     // "up": UTF-8 name with the CRC of the raw one
inline constexpr std::uint16_t AbXceedUnicodeExtraFieldId = 0x554E; // "NU": "NUCX" + UTF-16 name

// General-purpose flag bits (APPNOTE 4.4.4).
inline constexpr std::uint16_t AbFlagEncrypted = 0x0001;
inline constexpr std::uint16_t AbFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t AbFlagUtf8 = 0x0800;

// End of central directory summary, widened to the sizes Zip64 needs.
struct TAbZipDirectoryFileFooter {
  std::uint32_t FDiskNumber = 0;
  std::uint32_t FStartDiskNumber = 0;
  std::int64_t FEntriesOnDisk = 0;
  std::int64_t FTotalEntries = 0;
  std::int64_t FDirectorySize = 0;
  std::int64_t FDirectoryOffset = 0;
  std::string FZipfileComment; // raw bytes
};

// One central directory header exactly as stored (APPNOTE 4.3.12).
struct TAbZipDirectoryFileHeader {
  std::uint32_t Signature = 0;
  std::uint16_t VersionMadeBy = 0;
  std::uint16_t VersionNeededToExtract = 0;
  std::uint16_t GeneralPurposeBitFlag = 0;
  std::uint16_t CompressionMethod = 0;
  std::uint16_t LastModFileTime = 0;
  std::uint16_t LastModFileDate = 0;
  std::uint32_t CRC32 = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
  std::uint16_t FileNameLength = 0;
  std::uint16_t ExtraFieldLength = 0;
  std::uint16_t FileCommentLength = 0;
  std::uint16_t DiskNumberStart = 0;
  std::uint16_t InternalFileAttributes = 0;
  std::uint32_t ExternalFileAttributes = 0;
  std::uint32_t RelativeOffsetOfLocalHeader = 0;
  std::string FileName;    // raw name bytes
  std::string ExtraField;  // raw extra-field bytes
  std::string FileComment; // raw comment bytes
};

// One entry of the archive: its central directory header and what the reader
// derives from it.
class TAbZipItem {
public:
  // The list index of the next item in the same hash bucket, or -1.
  std::int32_t NextItem = -1;

  [[nodiscard]] const std::string &FileName() const noexcept { return FFileName; }
  [[nodiscard]] std::int64_t CompressedSize() const noexcept { return FCompressedSize; }
  [[nodiscard]] std::int64_t UncompressedSize() const noexcept { return FUncompressedSize; }
  [[nodiscard]] std::uint32_t DiskNumberStart() const noexcept { return FDiskNumberStart; }
  [[nodiscard]] std::int64_t RelativeOffset() const noexcept { return FRelativeOffset; }
  [[nodiscard]] const TAbZipDirectoryFileHeader &ItemInfo() const noexcept { return FItemInfo; }

  [[nodiscard]] std::uint32_t CRC32() const noexcept { return FItemInfo.CRC32; }
  [[nodiscard]] std::uint16_t GeneralPurposeBitFlag() const noexcept { return FItemInfo.GeneralPurposeBitFlag; }
  [[nodiscard]] std::uint16_t CompressionMethod() const noexcept { return FItemInfo.CompressionMethod; }
  [[nodiscard]] std::uint16_t VersionMadeBy() const noexcept { return FItemInfo.VersionMadeBy; }
  // The high byte of "version made by": 0 is MS-DOS.
  [[nodiscard]] std::uint8_t HostOS() const noexcept { return static_cast<std::uint8_t>(FItemInfo.VersionMadeBy >> 8); }
  [[nodiscard]] std::uint16_t VersionNeededToExtract() const noexcept { return FItemInfo.VersionNeededToExtract; }
  [[nodiscard]] std::uint16_t LastModFileTime() const noexcept { return FItemInfo.LastModFileTime; }
  [[nodiscard]] std::uint16_t LastModFileDate() const noexcept { return FItemInfo.LastModFileDate; }
  [[nodiscard]] std::uint16_t InternalFileAttributes() const noexcept { return FItemInfo.InternalFileAttributes; }
  [[nodiscard]] std::uint32_t ExternalFileAttributes() const noexcept { return FItemInfo.ExternalFileAttributes; }
  [[nodiscard]] bool IsEncrypted() const noexcept { return (FItemInfo.GeneralPurposeBitFlag & AbFlagEncrypted) != 0; }
  [[nodiscard]] bool IsDirectory() const noexcept;

private:
  friend class TAbZipArchive;

  std::int64_t FCompressedSize = 0;
  std::string FFileName; // decoded, UTF-8
  std::int64_t FUncompressedSize = 0;
  TAbZipDirectoryFileHeader FItemInfo;
  std::uint32_t FDiskNumberStart = 0;
  std::int64_t FRelativeOffset = 0;
};

// The items in central directory order with a hash index over their names.
class TAbArchiveList {
public:
  // A prime number of buckets spreads the ELF hash better than a power of 2.
  static constexpr std::size_t BucketCount = 1021;

  TAbArchiveList() { HashTable.fill(-1); }

  [[nodiscard]] std::size_t Count() const noexcept { return FList.size(); }
  [[nodiscard]] const TAbZipItem &operator[](std::size_t index) const { return FList[index]; }
  [[nodiscard]] auto begin() const noexcept { return FList.begin(); }
  [[nodiscard]] auto end() const noexcept { return FList.end(); }

  // Appends the item and puts it at the head of its bucket's chain, so a chain
  // runs from the latest item to the earliest and the later of two equal names
  // is found first.
  void Add(TAbZipItem item);
  // The index of the first item of name's bucket chain whose name equals it,
  // with only the ASCII letters compared without regard to case; or -1.
  [[nodiscard]] std::int32_t Find(std::string_view name) const noexcept;
  void Clear() noexcept;

  // The ELF hash of the name with ASCII letters upper-cased, over its UTF-16
  // code units, reduced to a bucket.
  [[nodiscard]] static std::size_t BucketOf(std::string_view name) noexcept;

  std::array<std::int32_t, BucketCount> HashTable{};

private:
  std::vector<TAbZipItem> FList;
};

} // namespace velmora::archive
