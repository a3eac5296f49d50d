#pragma once

// Resources of Windows executables (PE32 and PE32+ images, "PE Format" of the
// Windows documentation): the site package is the RCDATA resource "VELDATA".
//
// The resource section (.rsrc) is a tree of three levels: type, name and
// language. Each level is an IMAGE_RESOURCE_DIRECTORY followed by its entries,
// named entries first (sorted by name, compared in upper case), then entries
// with a numeric id (sorted by id). An entry points to the directory of the
// next level, or at the last level to an IMAGE_RESOURCE_DATA_ENTRY that gives
// the data's address (an RVA) and size. Names are counted UTF-16 strings.
// Offsets inside the tree count from the section's start.
//
// This unit reads such images as plain bytes, every offset and count checked,
// so a damaged or hostile file raises EPeError and never reads outside the
// span; and it lays out a copy of an image with one RCDATA resource added or
// replaced, the other resources kept as they are.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/SysExceptions.h"

namespace velmora {

// The bytes are not a well-formed PE image, or one whose resources this unit
// cannot rewrite.
class EPeError : public Exception {
public:
  explicit EPeError(std::string_view reason) : Exception("Invalid PE image: " + std::string(reason)) {}
};

inline constexpr std::uint16_t PeResourceTypeRcData = 10; // RT_RCDATA

// A resource's type or name: a number, or a name when Name is not empty.
struct TPeResourceId {
  std::u16string Name;
  std::uint16_t Id = 0;
  [[nodiscard]] bool IsName() const noexcept { return !Name.empty(); }
  bool operator==(const TPeResourceId &) const = default;
};

struct TPeResource {
  TPeResourceId Type;
  TPeResourceId Name;
  std::uint16_t Language = 0;
  std::uint32_t CodePage = 0;
  std::span<const std::byte> Data; // inside the image
};

struct TPeSection {
  std::string Name; // up to 8 bytes, as stored
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t RawSize = 0;
  std::uint32_t RawOffset = 0;
  std::uint32_t Characteristics = 0;
};

struct TPeFileRange {
  std::uint64_t Offset;
  std::uint64_t Size;
};

// The headers of a PE image.
struct TPeImage {
  std::size_t NtOffset = 0;       // "PE\0\0"
  std::size_t OptionalOffset = 0; // the optional header
  std::size_t SectionTableOffset = 0;
  bool Plus = false; // PE32+ (64-bit)
  std::uint32_t SectionAlignment = 0;
  std::uint32_t FileAlignment = 0;
  std::uint32_t SizeOfHeaders = 0;
  std::uint32_t DataDirectoryCount = 0;
  std::vector<TPeSection> Sections;

  // A data directory entry (0 export ... 2 resource, 4 security); {0, 0} when
  // the image has fewer.
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> DataDirectory(std::uint32_t index) const;
  // The file range of size bytes at rva, inside one section's raw data.
  [[nodiscard]] std::optional<TPeFileRange> RvaToFile(std::uint32_t rva, std::uint32_t size) const;

  std::uint32_t ResourceRva = 0, ResourceSize = 0;
  std::uint32_t SecurityOffset = 0, SecuritySize = 0;
  std::size_t DataDirectoryOffset = 0;
};

// Whether the bytes start like a PE image ("MZ" and a "PE\0\0" signature where
// the DOS header points).
[[nodiscard]] bool IsPeImage(std::span<const std::byte> image) noexcept;

[[nodiscard]] TPeImage ParsePeImage(std::span<const std::byte> image);

// Every resource of the image, in the tree's order.
[[nodiscard]] std::vector<TPeResource> ReadPeResources(std::span<const std::byte> image);

// The file range of the first resource (any language) of a type and a name
// (compared as ASCII without letter case); nullopt when there is none.
[[nodiscard]] std::optional<TPeFileRange> FindPeResource(std::span<const std::byte> image, std::uint16_t type,
                                                         std::string_view name);

// A copy of a PE image with the RCDATA resource NAME set to contents written
// piece by piece, as for ELF: WriteHead writes the image's part, the caller
// writes the contents, WriteTail the rest; Header(size) gives the bytes that
// then replace the head (the resource tree holds the contents' size). The
// resources are moved to a new resource section at the image's end (the old
// one is dropped when it is last, else left as unused bytes); the other
// resources keep their bytes. A signed image is refused: its signature would
// no longer match.
class TPeResourceAppender {
public:
  using TWrite = std::function<void(std::span<const std::byte>)>;

  TPeResourceAppender(std::span<const std::byte> image, std::string_view name);
  void WriteHead(const TWrite &write) const;
  void WriteTail(std::uint64_t contentsSize, const TWrite &write) const;
  [[nodiscard]] std::vector<std::byte> Header(std::uint64_t contentsSize) const;

private:
  [[nodiscard]] std::vector<std::byte> Head(std::uint64_t contentsSize) const;

  std::span<const std::byte> FImage;
  TPeImage FPe;
  std::vector<TPeResource> FKept;
  std::u16string FName;
  std::uint64_t FKeep = 0;          // bytes of the image kept before the new section
  std::uint32_t FSectionRva = 0;    // of the new section
  std::uint32_t FSectionOffset = 0; // in the file
  std::optional<std::size_t> FReplacedSection;
};

} // namespace velmora
