#pragma once

// The fixed parts of the ZIP records the reader reads, field by field, as the
// application note (APPNOTE.TXT) lays them out: each record is a table of
// named fields (offset and width), read through one little-endian reader.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive/AbZipTypes.h"

namespace velmora::archive::layout {

// A little-endian unsigned field of type T at Offset bytes into its record.
template <typename T> struct TField {
  std::size_t Offset;
  [[nodiscard]] constexpr std::size_t End() const noexcept { return Offset + sizeof(T); }
};

// The value of a little-endian unsigned integer of type T at offset; the bytes
// must hold it whole.
template <typename T> [[nodiscard]] T ReadLe(std::span<const std::byte> bytes, std::size_t offset) noexcept {
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) {
    value = static_cast<T>(value << 8 | std::to_integer<T>(bytes[offset + i]));
  }
  return value;
}

template <typename T> [[nodiscard]] T ReadLe(std::string_view bytes, std::size_t offset) noexcept {
  return ReadLe<T>(std::as_bytes(std::span(bytes.data(), bytes.size())), offset);
}

// A field of a record held in bytes, read from the record's first byte.
template <typename T> [[nodiscard]] T Read(std::span<const std::byte> record, TField<T> field) noexcept {
  return ReadLe<T>(record, field.Offset);
}

// End of central directory record (APPNOTE 4.3.16), followed by its comment.
struct TEndOfCentralDirectory {
  static constexpr TField<std::uint32_t> Signature{0};
  static constexpr TField<std::uint16_t> DiskNumber{4};
  static constexpr TField<std::uint16_t> StartDiskNumber{6};
  static constexpr TField<std::uint16_t> EntriesOnDisk{8};
  static constexpr TField<std::uint16_t> TotalEntries{10};
  static constexpr TField<std::uint32_t> DirectorySize{12};
  static constexpr TField<std::uint32_t> DirectoryOffset{16};
  static constexpr TField<std::uint16_t> CommentLength{20};
  static constexpr std::size_t Size = AbZipEndCentralDirectorySize;
};
static_assert(TEndOfCentralDirectory::CommentLength.End() == TEndOfCentralDirectory::Size);

// Zip64 end of central directory locator (APPNOTE 4.3.15), just before the
// end record.
struct TZip64Locator {
  static constexpr TField<std::uint32_t> Signature{0};
  static constexpr TField<std::uint32_t> RecordDisk{4};
  static constexpr TField<std::uint64_t> RecordOffset{8};
  static constexpr TField<std::uint32_t> TotalDisks{16};
  static constexpr std::size_t Size = AbZip64EndCentralDirectoryLocatorSize;
};
static_assert(TZip64Locator::TotalDisks.End() == TZip64Locator::Size);

// Zip64 end of central directory record (APPNOTE 4.3.14): its fixed part; an
// extensible data sector may follow and is not read.
struct TZip64EndOfCentralDirectory {
  static constexpr TField<std::uint32_t> Signature{0};
  static constexpr TField<std::uint64_t> RecordSize{4};
  static constexpr TField<std::uint16_t> VersionMadeBy{12};
  static constexpr TField<std::uint16_t> VersionNeeded{14};
  static constexpr TField<std::uint32_t> DiskNumber{16};
  static constexpr TField<std::uint32_t> StartDiskNumber{20};
  static constexpr TField<std::uint64_t> EntriesOnDisk{24};
  static constexpr TField<std::uint64_t> TotalEntries{32};
  static constexpr TField<std::uint64_t> DirectorySize{40};
  static constexpr TField<std::uint64_t> DirectoryOffset{48};
  static constexpr std::size_t Size = AbZip64EndCentralDirectorySize;
};
static_assert(TZip64EndOfCentralDirectory::DirectoryOffset.End() == TZip64EndOfCentralDirectory::Size);

// Central directory file header (APPNOTE 4.3.12), followed by the name, the
// extra field and the comment.
struct TCentralDirectoryHeader {
  static constexpr TField<std::uint32_t> Signature{0};
  static constexpr TField<std::uint16_t> VersionMadeBy{4};
  static constexpr TField<std::uint16_t> VersionNeeded{6};
  static constexpr TField<std::uint16_t> Flags{8};
  static constexpr TField<std::uint16_t> CompressionMethod{10};
  static constexpr TField<std::uint16_t> LastModFileTime{12};
  static constexpr TField<std::uint16_t> LastModFileDate{14};
  static constexpr TField<std::uint32_t> Crc32{16};
  static constexpr TField<std::uint32_t> CompressedSize{20};
  static constexpr TField<std::uint32_t> UncompressedSize{24};
  static constexpr TField<std::uint16_t> FileNameLength{28};
  static constexpr TField<std::uint16_t> ExtraFieldLength{30};
  static constexpr TField<std::uint16_t> FileCommentLength{32};
  static constexpr TField<std::uint16_t> DiskNumberStart{34};
  static constexpr TField<std::uint16_t> InternalAttributes{36};
  static constexpr TField<std::uint32_t> ExternalAttributes{38};
  static constexpr TField<std::uint32_t> LocalHeaderOffset{42};
  static constexpr std::size_t Size = AbZipCentralDirectoryHeaderSize;
};
static_assert(TCentralDirectoryHeader::LocalHeaderOffset.End() == TCentralDirectoryHeader::Size);

// Local file header (APPNOTE 4.3.7), followed by the name and the extra field.
struct TLocalFileHeader {
  static constexpr TField<std::uint32_t> Signature{0};
  static constexpr TField<std::uint16_t> VersionNeeded{4};
  static constexpr TField<std::uint16_t> Flags{6};
  static constexpr TField<std::uint16_t> CompressionMethod{8};
  static constexpr TField<std::uint16_t> LastModFileTime{10};
  static constexpr TField<std::uint16_t> LastModFileDate{12};
  static constexpr TField<std::uint32_t> Crc32{14};
  static constexpr TField<std::uint32_t> CompressedSize{18};
  static constexpr TField<std::uint32_t> UncompressedSize{22};
  static constexpr TField<std::uint16_t> FileNameLength{26};
  static constexpr TField<std::uint16_t> ExtraFieldLength{28};
  static constexpr std::size_t Size = AbZipLocalFileHeaderSize;
};
static_assert(TLocalFileHeader::ExtraFieldLength.End() == TLocalFileHeader::Size);

// The header of each sub-record of an extra field (APPNOTE 4.5.1); its data
// follows.
struct TExtraSubfieldHeader {
  static constexpr TField<std::uint16_t> Id{0};
  static constexpr TField<std::uint16_t> DataSize{2};
  static constexpr std::size_t Size = 4;
};
static_assert(TExtraSubfieldHeader::DataSize.End() == TExtraSubfieldHeader::Size);

// Info-ZIP Unicode path extra field data (id 0x7075): version, the CRC-32 of
// the header's raw name, then the name in UTF-8.
struct TInfoZipUnicodePath {
  static constexpr TField<std::uint8_t> Version{0};
  static constexpr TField<std::uint32_t> NameCrc32{1};
  static constexpr std::size_t NameStart = 5;
};

// "NU" extra field data (id 0x554E): the text "NUCX", a count of UTF-16 code
// units, then the units.
struct TXceedUnicodeName {
  static constexpr std::string_view Tag = "NUCX";
  static constexpr TField<std::uint32_t> UnitCount{4};
  static constexpr std::size_t UnitsStart = 8;
};

} // namespace velmora::archive::layout
