/*
 * Produces a copy of an ELF executable with one extra or replaced PROGBITS section, written in
 * pieces around contents the caller streams itself. The constructor parses the runtime once and
 * works out FKeep, the end of every byte the program still needs. It also copies the section name
 * table with the new name added and prepares the new section's record, which starts at FKeep.
 * Layout takes the contents size, puts the name table right after the contents and the section
 * header table after that, and returns either the patched ELF header or the tail bytes. WriteHead,
 * then the caller's contents, then WriteTail form the file, and Header's bytes overwrite its
 * start; all methods are const, so each call gives the same layout for the same size.
 */
#include "ElfWriter.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "site/ElfResources.h"

namespace velmora::pack {

namespace {

// Writes the low width bytes of value little-endian from at; for example value 0x1234 with width 2
// gives 0x34 then 0x12.
void PutLe(std::span<std::byte> out, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
  }
}

// out must be this entry's own ShdrSize bytes. Field offsets and the Word width (4 or 8) come from
// the layout, so one routine encodes both 32- and 64-bit headers; name, type, link and info are 4
// bytes in both.
void EncodeSection(std::span<std::byte> out, const TElfLayout &l, const TElfSection &s) {
  PutLe(out, l.ShName, s.NameOffset, 4);
  PutLe(out, l.ShType, s.Type, 4);
  PutLe(out, l.ShFlags, s.Flags, l.Word);
  PutLe(out, l.ShAddr, s.Address, l.Word);
  PutLe(out, l.ShOffset, s.Offset, l.Word);
  PutLe(out, l.ShSize, s.Size, l.Word);
  PutLe(out, l.ShLink, s.Link, 4);
  PutLe(out, l.ShInfo, s.Info, 4);
  PutLe(out, l.ShAddrAlign, s.AddressAlign, l.Word);
  PutLe(out, l.ShEntSizeField, s.EntrySize, l.Word);
}

} // namespace

TElfSectionAppender::TElfSectionAppender(std::span<const std::byte> runtime, std::string_view sectionName)
    : FRuntime(runtime), FElf(ParseElfImage(runtime)) {
  const TElfLayout &l = *FElf.Layout;
  // Layout stores the section count in the 2-byte e_shnum field, so images that need the extended
  // count are refused here.
  if (FElf.ExtendedNumbering) {
    throw std::runtime_error("executables with 65280 sections or more are not supported");
  }
  // Index 0 is ELF's null section, so 0 means the image has no name table.
  if (FElf.NameTableIndex == 0) {
    throw std::runtime_error("the executable has no section name table");
  }
  FExisting = FElf.FindSection(sectionName);

  // Everything the program needs: the ELF header, the program headers, the
  // segments and every section but the two this writer replaces.
  FKeep = l.HeaderSize;
  // The end of the program header table: its offset plus count times entry size.
  FKeep = std::max(FKeep, FElf.ProgramHeaderOffset + FElf.Segments.size() * FElf.ProgramHeaderEntrySize);
  for (const TElfSegment &segment : FElf.Segments) {
    // Segments with no bytes in the file, such as a .bss-only segment, do not extend what must be
    // kept.
    if (segment.FileSize > 0) {
      FKeep = std::max(FKeep, segment.Offset + segment.FileSize);
    }
  }
  for (std::size_t i = 0; i < FElf.Sections.size(); ++i) {
    // The name table and the section being replaced are left out, so their old bytes are dropped
    // only when nothing kept lies after them. The old section header table is not counted either.
    if (FElf.Sections[i].FileSize() > 0 && i != FElf.NameTableIndex && (!FExisting || i != *FExisting)) {
      FKeep = std::max(FKeep, FElf.Sections[i].Offset + FElf.Sections[i].FileSize());
    }
  }

  const TElfSection &names = FElf.Sections[FElf.NameTableIndex];
  FNameTable.assign(runtime.begin() + static_cast<std::ptrdiff_t>(names.Offset),
                    runtime.begin() + static_cast<std::ptrdiff_t>(names.Offset + names.Size));
  // Replacing reuses the existing name's offset, so the copied table does not grow.
  if (FExisting) {
    FAdded.NameOffset = FElf.Sections[*FExisting].NameOffset;
  } else {
    // The new name goes at the old table's end with a NUL after it: a 0x100-byte table and a
    // 7-character name give NameOffset 0x100 and a 0x108-byte table.
    FAdded.NameOffset = static_cast<std::uint32_t>(FNameTable.size());
    const auto *p = reinterpret_cast<const std::byte *>(sectionName.data());
    FNameTable.insert(FNameTable.end(), p, p + sectionName.size());
    FNameTable.push_back(std::byte{0});
  }
  FAdded.Name = sectionName;
  FAdded.Type = ElfShtProgbits;
  // The contents start exactly at FKeep with no padding, because the alignment is 1.
  FAdded.Offset = FKeep;
  FAdded.AddressAlign = 1;
}

void TElfSectionAppender::Layout(std::uint64_t contentsSize, std::vector<std::byte> *header,
                                 std::vector<std::byte> *tail) const {
  const TElfLayout &l = *FElf.Layout;
  // In the 32-bit format every file offset field is 4 bytes wide.
  const std::uint64_t limit = l.Word == 4 ? 0xFFFFFFFFu : UINT64_MAX;
  // Works on a copy, so Header and WriteTail compute the same layout from unchanged state.
  std::vector<TElfSection> sections = FElf.Sections;
  TElfSection &names = sections[FElf.NameTableIndex];
  TElfSection added = FAdded;
  added.Size = contentsSize;
  names.Offset = FKeep + contentsSize;
  names.Size = FNameTable.size();
  const std::uint64_t tableEnd = names.Offset + names.Size;
  const std::uint64_t headerOffset = (tableEnd + l.Word - 1) / l.Word * l.Word;
  if (FExisting) {
    // A replaced section keeps its index; an added one takes the next free index, so existing
    // links stay valid.
    sections[*FExisting] = added;
  } else {
    sections.push_back(added);
  }
  // ELF reserves indexes from ElfShnLoReserve up, so the count has to stay below that value.
  if (sections.size() >= ElfShnLoReserve) {
    throw std::runtime_error("too many sections");
  }
  if (headerOffset + sections.size() * l.ShdrSize > limit) {
    throw std::runtime_error("the package is too large for a 32-bit executable");
  }
  if (header != nullptr) {
    // Only the section header offset, entry size and count are patched. The name table index in
    // the header stays correct because that table keeps its index.
    header->assign(FRuntime.begin(), FRuntime.begin() + static_cast<std::ptrdiff_t>(l.HeaderSize));
    PutLe(*header, l.ShOff, headerOffset, l.Word);
    PutLe(*header, l.ShEntSize, l.ShdrSize, 2);
    PutLe(*header, l.ShNum, sections.size(), 2);
  }
  if (tail != nullptr) {
    *tail = FNameTable;
    // The table buffer is zero-filled, so the bytes between tableEnd and headerOffset become zero
    // padding.
    std::vector<std::byte> table(headerOffset - tableEnd + sections.size() * l.ShdrSize);
    std::size_t at = static_cast<std::size_t>(headerOffset - tableEnd);
    for (const TElfSection &s : sections) {
      EncodeSection(std::span(table).subspan(at, l.ShdrSize), l, s);
      at += l.ShdrSize;
    }
    tail->insert(tail->end(), table.begin(), table.end());
  }
}

// contentsSize must equal the size given to WriteTail, or the header points at the wrong place.
std::vector<std::byte> TElfSectionAppender::Header(std::uint64_t contentsSize) const {
  std::vector<std::byte> header;
  Layout(contentsSize, &header, nullptr);
  return header;
}

void TElfSectionAppender::WriteHead(const TWrite &write) const {
  // These bytes still carry the runtime's original ELF header until the caller overwrites it with
  // Header's bytes.
  write(FRuntime.first(static_cast<std::size_t>(FKeep)));
}

void TElfSectionAppender::WriteTail(std::uint64_t contentsSize, const TWrite &write) const {
  std::vector<std::byte> tail;
  Layout(contentsSize, nullptr, &tail);
  write(tail);
}

} // namespace velmora::pack
