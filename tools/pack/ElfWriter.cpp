#include "ElfWriter.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "site/ElfResources.h"

namespace velmora::pack {

namespace {

void PutLe(std::span<std::byte> out, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
  }
}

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

void WriteWithSection(std::span<const std::byte> runtime, std::string_view sectionName,
                      std::span<const std::byte> contents,
                      const std::function<void(std::span<const std::byte>)> &write) {
  const TElfImage elf = ParseElfImage(runtime);
  const TElfLayout &l = *elf.Layout;
  if (elf.ExtendedNumbering) {
    throw std::runtime_error("executables with 65280 sections or more are not supported");
  }
  if (elf.NameTableIndex == 0) {
    throw std::runtime_error("the executable has no section name table");
  }
  const std::uint64_t limit = l.Word == 4 ? 0xFFFFFFFFu : UINT64_MAX;
  const auto existing = elf.FindSection(sectionName);

  // Everything the program needs: the ELF header, the program headers, the
  // segments and every section but the two this writer replaces.
  std::uint64_t keep = l.HeaderSize;
  keep = std::max(keep, elf.ProgramHeaderOffset + elf.Segments.size() * elf.ProgramHeaderEntrySize);
  for (const TElfSegment &segment : elf.Segments) {
    if (segment.FileSize > 0) {
      keep = std::max(keep, segment.Offset + segment.FileSize);
    }
  }
  for (std::size_t i = 0; i < elf.Sections.size(); ++i) {
    if (elf.Sections[i].FileSize() > 0 && i != elf.NameTableIndex && (!existing || i != *existing)) {
      keep = std::max(keep, elf.Sections[i].Offset + elf.Sections[i].FileSize());
    }
  }

  std::vector<TElfSection> sections = elf.Sections;
  TElfSection &names = sections[elf.NameTableIndex];
  std::vector<std::byte> nameTable(runtime.begin() + static_cast<std::ptrdiff_t>(names.Offset),
                                   runtime.begin() + static_cast<std::ptrdiff_t>(names.Offset + names.Size));
  TElfSection added;
  if (existing) {
    added.NameOffset = sections[*existing].NameOffset;
  } else {
    added.NameOffset = static_cast<std::uint32_t>(nameTable.size());
    const auto *p = reinterpret_cast<const std::byte *>(sectionName.data());
    nameTable.insert(nameTable.end(), p, p + sectionName.size());
    nameTable.push_back(std::byte{0});
  }
  added.Name = sectionName;
  added.Type = ElfShtProgbits;
  added.Offset = keep;
  added.Size = contents.size();
  added.AddressAlign = 1;

  names.Offset = keep + contents.size();
  names.Size = nameTable.size();
  const std::uint64_t tableEnd = names.Offset + names.Size;
  const std::uint64_t headerOffset = (tableEnd + l.Word - 1) / l.Word * l.Word;
  if (existing) {
    sections[*existing] = added;
  } else {
    sections.push_back(added);
  }
  if (sections.size() >= ElfShnLoReserve) {
    throw std::runtime_error("too many sections");
  }
  if (headerOffset + sections.size() * l.ShdrSize > limit) {
    throw std::runtime_error("the package is too large for a 32-bit executable");
  }

  std::vector<std::byte> header(runtime.begin(), runtime.begin() + static_cast<std::ptrdiff_t>(l.HeaderSize));
  PutLe(header, l.ShOff, headerOffset, l.Word);
  PutLe(header, l.ShEntSize, l.ShdrSize, 2);
  PutLe(header, l.ShNum, sections.size(), 2);

  std::vector<std::byte> table(headerOffset - tableEnd + sections.size() * l.ShdrSize);
  std::size_t at = static_cast<std::size_t>(headerOffset - tableEnd);
  for (const TElfSection &s : sections) {
    EncodeSection(std::span(table).subspan(at, l.ShdrSize), l, s);
    at += l.ShdrSize;
  }

  write(header);
  write(runtime.subspan(l.HeaderSize, static_cast<std::size_t>(keep) - l.HeaderSize));
  write(contents);
  write(nameTable);
  write(table);
}

} // namespace velmora::pack
