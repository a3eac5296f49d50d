#pragma once

// Resources of an executable are ELF sections named ".rsrc.TYPE.NAME"; the site
// package is the section ".rsrc.RCDATA.VELDATA". Such a section is not loaded
// by the program loader (no SHF_ALLOC, type PROGBITS, alignment 1): its bytes
// only lie in the file, where the run time maps them read-only.
//
// This unit reads ELF images as plain bytes: the ELF header, the section
// header table and the section name table (.shstrtab) of little-endian ELF32
// and ELF64 files (System V gABI, "ELF Header" and "Sections"). Every offset,
// size and count is checked against the image, so a damaged or hostile file
// raises EElfError and never reads outside the span.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/SysExceptions.h"

namespace velmora {

// The resource asked for is not in the executable.
class EResNotFound : public Exception {
public:
  explicit EResNotFound(std::string_view name) : Exception("Resource " + std::string(name) + " not found") {}
};

// The bytes are not a well-formed little-endian ELF image.
class EElfError : public Exception {
public:
  explicit EElfError(std::string_view reason) : Exception("Invalid ELF image: " + std::string(reason)) {}
};

inline constexpr std::string_view ResourceSectionPrefix = ".rsrc.";
inline constexpr std::string_view ResourceTypeRcData = "RCDATA";

// ".rsrc." TYPE "." NAME
[[nodiscard]] std::string ResourceSectionName(std::string_view type, std::string_view name);

// Section types and flags that matter here (gABI "Section Header").
inline constexpr std::uint32_t ElfShtNull = 0;
inline constexpr std::uint32_t ElfShtProgbits = 1;
inline constexpr std::uint32_t ElfShtStrtab = 3;
inline constexpr std::uint32_t ElfShtNobits = 8;
inline constexpr std::uint64_t ElfShfAlloc = 0x2;
// Special section indexes: below SHN_LORESERVE a count or index fits the
// 16-bit header fields; SHN_XINDEX sends the reader to section 0.
inline constexpr std::uint32_t ElfShnLoReserve = 0xFF00;
inline constexpr std::uint32_t ElfShnXIndex = 0xFFFF;
inline constexpr std::uint32_t ElfPnXNum = 0xFFFF;

// Where the fields of the ELF header, a section header and a program header
// lie for one file class. All integers are little-endian.
struct TElfLayout {
  std::uint8_t Class;     // e_ident[EI_CLASS]: 1 ELF32, 2 ELF64
  std::size_t Word;       // size of addresses, offsets and section flags: 4 or 8
  std::size_t HeaderSize; // e_ehsize
  std::size_t PhOff, ShOff, PhEntSize, PhNum, ShEntSize, ShNum, ShStrNdx; // ELF header
  std::size_t ShdrSize;                                                   // one section header
  std::size_t ShName, ShType, ShFlags, ShAddr, ShOffset, ShSize, ShLink, ShInfo, ShAddrAlign, ShEntSizeField;
  std::size_t PhdrSize; // one program header
  std::size_t PhOffset, PhFileSz;
};

inline constexpr TElfLayout Elf32Layout{.Class = 1,
                                        .Word = 4,
                                        .HeaderSize = 52,
                                        .PhOff = 28,
                                        .ShOff = 32,
                                        .PhEntSize = 42,
                                        .PhNum = 44,
                                        .ShEntSize = 46,
                                        .ShNum = 48,
                                        .ShStrNdx = 50,
                                        .ShdrSize = 40,
                                        .ShName = 0,
                                        .ShType = 4,
                                        .ShFlags = 8,
                                        .ShAddr = 12,
                                        .ShOffset = 16,
                                        .ShSize = 20,
                                        .ShLink = 24,
                                        .ShInfo = 28,
                                        .ShAddrAlign = 32,
                                        .ShEntSizeField = 36,
                                        .PhdrSize = 32,
                                        .PhOffset = 4,
                                        .PhFileSz = 16};
inline constexpr TElfLayout Elf64Layout{.Class = 2,
                                        .Word = 8,
                                        .HeaderSize = 64,
                                        .PhOff = 32,
                                        .ShOff = 40,
                                        .PhEntSize = 54,
                                        .PhNum = 56,
                                        .ShEntSize = 58,
                                        .ShNum = 60,
                                        .ShStrNdx = 62,
                                        .ShdrSize = 64,
                                        .ShName = 0,
                                        .ShType = 4,
                                        .ShFlags = 8,
                                        .ShAddr = 16,
                                        .ShOffset = 24,
                                        .ShSize = 32,
                                        .ShLink = 40,
                                        .ShInfo = 44,
                                        .ShAddrAlign = 48,
                                        .ShEntSizeField = 56,
                                        .PhdrSize = 56,
                                        .PhOffset = 8,
                                        .PhFileSz = 32};

struct TElfSection {
  std::string Name;
  std::uint32_t NameOffset = 0;
  std::uint32_t Type = ElfShtNull;
  std::uint64_t Flags = 0;
  std::uint64_t Address = 0;
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
  std::uint32_t Link = 0;
  std::uint32_t Info = 0;
  std::uint64_t AddressAlign = 0;
  std::uint64_t EntrySize = 0;

  // Bytes the section occupies in the file: none for SHT_NOBITS.
  [[nodiscard]] std::uint64_t FileSize() const noexcept { return Type == ElfShtNobits ? 0 : Size; }
};

// A file range that a program header maps.
struct TElfSegment {
  std::uint64_t Offset = 0;
  std::uint64_t FileSize = 0;
};

// The parsed headers of an image. The file range of every section that has
// bytes in the file, and of every segment, lies inside the image.
struct TElfImage {
  const TElfLayout *Layout = nullptr;
  std::uint64_t ProgramHeaderOffset = 0;
  std::uint64_t ProgramHeaderEntrySize = 0;
  std::uint64_t SectionHeaderOffset = 0;
  bool ExtendedNumbering = false;   // count or name-table index kept in section 0
  std::uint32_t NameTableIndex = 0; // 0: sections have no names
  std::vector<TElfSegment> Segments;
  std::vector<TElfSection> Sections;

  // Index of the first section with this name.
  [[nodiscard]] std::optional<std::size_t> FindSection(std::string_view name) const noexcept;
};

// Whether the bytes start with the ELF magic number.
[[nodiscard]] bool IsElfImage(std::span<const std::byte> image) noexcept;

// Reads the headers. Raises EElfError naming what is wrong.
[[nodiscard]] TElfImage ParseElfImage(std::span<const std::byte> image);

struct TElfFileRange {
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
};

// The file bytes of the first section with this name, or nullopt when there is
// none. Raises EElfError for an image that is not well-formed.
[[nodiscard]] std::optional<TElfFileRange> FindElfSection(std::span<const std::byte> image, std::string_view name);

} // namespace velmora
