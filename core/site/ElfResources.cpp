/*
 * Reads a little-endian ELF image, 32- or 64-bit, from a byte span into a TElfImage: its section
 * headers with their names, and the file ranges of its program-header segments. The class byte
 * picks Elf32Layout or Elf64Layout, whose field offsets and word width drive every read through
 * ReadLe. Each table and each non-empty range is checked against the image size before use, and a
 * malformed part throws EElfError instead of giving a partial result. FindElfSection parses an
 * image and then looks a section up by name, in the form ResourceSectionName builds.
 */
#include "site/ElfResources.h"

#include "util/Stream.h"

namespace velmora {

namespace {

// e_ident: magic "\x7F" "ELF", then class, data encoding and version.
constexpr std::size_t EiClass = 4;
// Indices into e_ident as the ELF specification numbers them. EiNIdent is the length of e_ident,
// and ElfData2Lsb marks little-endian data.
constexpr std::size_t EiData = 5;
constexpr std::size_t EiVersion = 6;
constexpr std::size_t EiNIdent = 16;
constexpr std::uint8_t ElfData2Lsb = 1;

// Reads width bytes as a little-endian number, starting from the last, most significant byte, so
// bytes 34 12 give 0x1234. There is no bounds check: callers make sure offset + width lies inside
// bytes.
std::uint64_t ReadLe(std::span<const std::byte> bytes, std::size_t offset, std::size_t width) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | std::to_integer<std::uint64_t>(bytes[offset + i]);
  }
  return value;
}

// offset + size <= total, without overflow.
bool RangeFits(std::uint64_t offset, std::uint64_t size, std::uint64_t total) noexcept {
  return offset <= total && size <= total - offset;
}

// A table of count entries of entrySize bytes at offset lies inside the image.
bool TableFits(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize, std::uint64_t total) noexcept {
  return offset <= total && (count == 0 || count <= (total - offset) / entrySize);
}

// at must be an entry already checked by TableFits. Name, type, link and info are four bytes in
// both classes; the other fields are one layout word wide.
TElfSection ReadSectionHeader(std::span<const std::byte> image, const TElfLayout &l, std::uint64_t at) {
  const auto base = static_cast<std::size_t>(at);
  TElfSection s;
  s.NameOffset = static_cast<std::uint32_t>(ReadLe(image, base + l.ShName, 4));
  s.Type = static_cast<std::uint32_t>(ReadLe(image, base + l.ShType, 4));
  s.Flags = ReadLe(image, base + l.ShFlags, l.Word);
  s.Address = ReadLe(image, base + l.ShAddr, l.Word);
  s.Offset = ReadLe(image, base + l.ShOffset, l.Word);
  s.Size = ReadLe(image, base + l.ShSize, l.Word);
  s.Link = static_cast<std::uint32_t>(ReadLe(image, base + l.ShLink, 4));
  s.Info = static_cast<std::uint32_t>(ReadLe(image, base + l.ShInfo, 4));
  s.AddressAlign = ReadLe(image, base + l.ShAddrAlign, l.Word);
  s.EntrySize = ReadLe(image, base + l.ShEntSizeField, l.Word);
  return s;
}

} // namespace

// For example, type "font" and name "a" give ResourceSectionPrefix followed by "font.a".
std::string ResourceSectionName(std::string_view type, std::string_view name) {
  std::string section(ResourceSectionPrefix);
  section.append(type).append(".").append(name);
  return section;
}

std::optional<std::size_t> TElfImage::FindSection(std::string_view name) const noexcept {
  // Without a name table every Name stays empty, so an empty name would otherwise match; nothing
  // is found instead. Among duplicate names, the first wins.
  if (NameTableIndex == 0) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < Sections.size(); ++i) {
    if (Sections[i].Name == name) {
      return i;
    }
  }
  return std::nullopt;
}

bool IsElfImage(std::span<const std::byte> image) noexcept {
  constexpr std::string_view Magic = "\177ELF"; // 0x7F "ELF"
  return image.size() >= Magic.size() && AsText(image.first(Magic.size())) == Magic;
}

TElfImage ParseElfImage(std::span<const std::byte> image) {
  // IsElfImage checks only the magic, so all sixteen identification bytes must be present before
  // the class, data and version bytes are read.
  if (!IsElfImage(image) || image.size() < EiNIdent) {
    throw EElfError("no ELF header");
  }
  const auto elfClass = std::to_integer<std::uint8_t>(image[EiClass]);
  if (elfClass != Elf32Layout.Class && elfClass != Elf64Layout.Class) {
    throw EElfError("unknown file class");
  }
  if (std::to_integer<std::uint8_t>(image[EiData]) != ElfData2Lsb) {
    throw EElfError("not little-endian");
  }
  if (std::to_integer<std::uint8_t>(image[EiVersion]) != 1) {
    throw EElfError("unknown ELF version");
  }
  const TElfLayout &l = elfClass == Elf64Layout.Class ? Elf64Layout : Elf32Layout;
  // The header size depends on the class, so this check waits until the layout is chosen.
  if (image.size() < l.HeaderSize) {
    throw EElfError("truncated ELF header");
  }
  const std::uint64_t total = image.size();

  TElfImage result;
  result.Layout = &l;
  result.ProgramHeaderOffset = ReadLe(image, l.PhOff, l.Word);
  result.SectionHeaderOffset = ReadLe(image, l.ShOff, l.Word);
  const std::uint64_t phEntSize = ReadLe(image, l.PhEntSize, 2);
  result.ProgramHeaderEntrySize = phEntSize;
  std::uint64_t phNum = ReadLe(image, l.PhNum, 2);
  const std::uint64_t shEntSize = ReadLe(image, l.ShEntSize, 2);
  std::uint64_t shNum = ReadLe(image, l.ShNum, 2);
  std::uint64_t shStrNdx = ReadLe(image, l.ShStrNdx, 2);

  // Sections. Files with SHN_LORESERVE sections or more keep the count in
  // section 0's sh_size and the name-table index in its sh_link.
  const std::uint64_t shOff = result.SectionHeaderOffset;
  if (shOff != 0) {
    if (shEntSize < l.ShdrSize) {
      throw EElfError("section header entries too small");
    }
    // Only entry 0 is checked first, because with extended numbering it holds the real count; the
    // whole table is checked once the count is known.
    if (!TableFits(shOff, 1, shEntSize, total)) {
      throw EElfError("section header table past the end of the file");
    }
    const TElfSection first = ReadSectionHeader(image, l, shOff);
    if (shNum == 0) {
      shNum = first.Size;
      result.ExtendedNumbering = true;
    }
    if (shStrNdx == ElfShnXIndex) {
      shStrNdx = first.Link;
      result.ExtendedNumbering = true;
    }
    if (!TableFits(shOff, shNum, shEntSize, total)) {
      throw EElfError("section header table past the end of the file");
    }
  } else {
    // Without a section table there is no name table, and no place to keep an extended segment
    // count.
    shNum = 0;
    shStrNdx = 0;
  }
  // phnum PN_XNUM: the count is section 0's sh_info.
  if (phNum == ElfPnXNum && shNum > 0) {
    phNum = ReadSectionHeader(image, l, shOff).Info;
    result.ExtendedNumbering = true;
  }

  result.Sections.reserve(static_cast<std::size_t>(shNum));
  for (std::uint64_t i = 0; i < shNum; ++i) {
    TElfSection s = ReadSectionHeader(image, l, shOff + i * shEntSize);
    // Sections without file bytes (SHT_NOBITS, empty ones) may name any offset.
    if (s.FileSize() > 0 && !RangeFits(s.Offset, s.FileSize(), total)) {
      throw EElfError("section " + std::to_string(i) + " lies past the end of the file");
    }
    result.Sections.push_back(std::move(s));
  }

  if (shStrNdx != 0) {
    // The index must name one of the sections just read.
    if (shStrNdx >= shNum) {
      throw EElfError("section name table index out of range");
    }
    const TElfSection &names = result.Sections[static_cast<std::size_t>(shStrNdx)];
    if (names.FileSize() == 0) {
      throw EElfError("section name table has no contents");
    }
    const auto table = image.subspan(static_cast<std::size_t>(names.Offset), static_cast<std::size_t>(names.Size));
    for (TElfSection &s : result.Sections) {
      // Each name must start inside the table and end with a NUL inside it, or the whole parse
      // fails.
      if (s.NameOffset >= table.size()) {
        throw EElfError("section name offset out of range");
      }
      const auto rest = AsText(table.subspan(s.NameOffset));
      const std::size_t end = rest.find('\0');
      if (end == std::string_view::npos) {
        throw EElfError("section name not terminated");
      }
      s.Name.assign(rest.substr(0, end));
    }
    result.NameTableIndex = static_cast<std::uint32_t>(shStrNdx);
  }

  if (phNum > 0) {
    // The entry size is checked only when segments exist, so an image without segments may hold
    // any value there.
    if (phEntSize < l.PhdrSize) {
      throw EElfError("program header entries too small");
    }
    if (!TableFits(result.ProgramHeaderOffset, phNum, phEntSize, total)) {
      throw EElfError("program header table past the end of the file");
    }
    result.Segments.reserve(static_cast<std::size_t>(phNum));
    for (std::uint64_t i = 0; i < phNum; ++i) {
      // The TableFits check above keeps this base inside the image for every entry.
      const auto base = static_cast<std::size_t>(result.ProgramHeaderOffset + i * phEntSize);
      TElfSegment segment{ReadLe(image, base + l.PhOffset, l.Word), ReadLe(image, base + l.PhFileSz, l.Word)};
      if (segment.FileSize > 0 && !RangeFits(segment.Offset, segment.FileSize, total)) {
        throw EElfError("segment " + std::to_string(i) + " lies past the end of the file");
      }
      result.Segments.push_back(segment);
    }
  }
  return result;
}

std::optional<TElfFileRange> FindElfSection(std::span<const std::byte> image, std::string_view name) {
  // A malformed image throws from ParseElfImage and an absent name gives nothing. A section
  // without file bytes gives an empty range; any other gives its offset and size.
  const TElfImage elf = ParseElfImage(image);
  const auto index = elf.FindSection(name);
  if (!index) {
    return std::nullopt;
  }
  const TElfSection &s = elf.Sections[*index];
  if (s.FileSize() == 0) {
    return TElfFileRange{};
  }
  return TElfFileRange{s.Offset, s.Size};
}

} // namespace velmora
