/*
 * Reads and rewrites the resource data of Windows PE executables. ParsePeImage collects header
 * fields and the section table into a TPeImage; every read goes through U16 or U32, which throw
 * EPeError past the end. TResourceTree walks the three-level resource directory (type, name,
 * language) inside the section that holds it. ReadPeResources lists every leaf, and FindPeResource
 * returns the file range of a leaf for a numbered type and an ASCII name. TPeResourceAppender
 * keeps every resource except the named RCDATA one, plans where a resource section goes, and Head
 * writes the image prefix with a rebuilt tree whose new leaf points at contents the caller
 * appends.
 */
#include "site/PeResources.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>

namespace velmora {

namespace {

// "PE Format": the DOS header's e_lfanew, the COFF file header after the
// signature, and the fields of the optional header used here (the same
// offsets in PE32 and PE32+ up to CheckSum; the data directories follow at 96
// or 112).
constexpr std::size_t DosLfanew = 0x3C;
constexpr std::size_t CoffNumberOfSections = 2;
constexpr std::size_t CoffSizeOfOptionalHeader = 16;
constexpr std::size_t CoffSize = 20;
constexpr std::size_t OptSectionAlignment = 32;
constexpr std::size_t OptFileAlignment = 36;
constexpr std::size_t OptSizeOfImage = 56;
constexpr std::size_t OptSizeOfHeaders = 60;
constexpr std::size_t OptCheckSum = 64;
constexpr std::uint16_t MagicPe32 = 0x10B;
constexpr std::uint16_t MagicPe32Plus = 0x20B;
constexpr std::size_t SectionHeaderSize = 40;
// Indexes into the data directory array, whose entries are 8 bytes each (address, size): the
// resource table and the certificate table.
constexpr std::uint32_t DirResource = 2;
constexpr std::uint32_t DirSecurity = 4;
// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ
constexpr std::uint32_t ResourceSectionFlags = 0x40000040;
// Resource tree: directory header, entry, data entry; the high bit of an
// entry's fields marks a name (string offset) or a subdirectory.
constexpr std::size_t ResDirSize = 16;
constexpr std::size_t ResEntrySize = 8;
constexpr std::size_t ResDataSize = 16;
constexpr std::uint32_t ResHighBit = 0x80000000;
// Far more than any real program carries; it bounds the work a hostile tree
// of directories that point at each other can cause.
constexpr std::size_t MaxResources = 65536;

// A little-endian 16-bit read. The test is written as at > size or size - at < 2 so that a huge
// offset cannot wrap around. Every multi-byte read in this file goes through it, so a truncated or
// inconsistent header raises EPeError instead of reading past the span.
std::uint16_t U16(std::span<const std::byte> b, std::size_t at) {
  if (at > b.size() || b.size() - at < 2) {
    throw EPeError("a field lies beyond the end of the file");
  }
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) | std::to_integer<unsigned>(b[at + 1]) << 8);
}

// Built from two checked U16 reads, so it also throws when any of its four bytes is out of range.
std::uint32_t U32(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

// A little-endian write with no bounds check; Head sizes the output vector before any write.
void Put16(std::vector<std::byte> &b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::byte>(v);
  b[at + 1] = static_cast<std::byte>(v >> 8);
}

void Put32(std::vector<std::byte> &b, std::size_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Rounds up to a multiple, for example AlignUp(1000, 512) = 1024; an alignment of 0 leaves the
// value unchanged.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// Only ASCII letters change case; every other UTF-16 unit passes through unchanged.
char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

std::u16string UpperName(std::u16string name) {
  std::transform(name.begin(), name.end(), name.begin(), AsciiUpper);
  return name;
}

// The resource tree of an image: its bytes from the section that holds the
// resource directory, offsets counted from the directory's start.
struct TResourceTree {
  std::span<const std::byte> Image;
  // Maps a leaf's RVA to a file range in Data; it points at the caller's TPeImage, which must
  // outlive the tree.
  const TPeImage *Pe;
  // All directory, entry and string offsets of the tree count from the start of this span, which
  // ends at the section's raw end or the file's end, whichever comes first.
  std::span<const std::byte> Tree;

  struct TEntry {
    TPeResourceId Id;
    std::uint32_t Data; // a subdirectory's or a data entry's offset
    bool Directory;
  };

  // A directory header holds the named count at +12 and the id count at +14; the entries follow
  // the 16-byte header, 8 bytes each. A name field with the high bit set points to a
  // length-prefixed UTF-16 string; otherwise its low 16 bits are the id. The data field's high bit
  // tells a subdirectory from a data entry and is masked off to leave the offset.
  std::vector<TEntry> Directory(std::uint32_t offset) const {
    const std::uint32_t count = static_cast<std::uint32_t>(U16(Tree, offset + 12)) + U16(Tree, offset + 14);
    std::vector<TEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = offset + ResDirSize + std::size_t{i} * ResEntrySize;
      const std::uint32_t name = U32(Tree, at);
      const std::uint32_t data = U32(Tree, at + 4);
      TEntry entry{{}, data & ~ResHighBit, (data & ResHighBit) != 0};
      if ((name & ResHighBit) != 0) {
        const std::size_t s = name & ~ResHighBit;
        const std::size_t length = U16(Tree, s);
        if (length == 0) {
          throw EPeError("a resource has an empty name");
        }
        for (std::size_t k = 0; k < length; ++k) {
          entry.Id.Name.push_back(static_cast<char16_t>(U16(Tree, s + 2 + 2 * k)));
        }
      } else {
        entry.Id.Id = static_cast<std::uint16_t>(name);
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  // Reads a data entry (RVA, size, and code page at +8) and maps the RVA through the section
  // table. The range is checked again against the real file bytes because a section's raw extent
  // may claim more than the file holds. The returned data is a view into image.
  TPeResource Data(const TPeResourceId &type, const TPeResourceId &name, std::uint16_t language,
                   std::uint32_t offset) const {
    const std::uint32_t rva = U32(Tree, offset);
    const std::uint32_t size = U32(Tree, offset + 4);
    const auto range = Pe->RvaToFile(rva, size);
    if (!range || range->Offset > Image.size() || range->Size > Image.size() - range->Offset) {
      throw EPeError("a resource's data lies outside the file");
    }
    return {type, name, language, U32(Tree, offset + 8),
            Image.subspan(static_cast<std::size_t>(range->Offset), static_cast<std::size_t>(range->Size))};
  }
};

// A resource RVA of 0 means no tree and is not an error. Otherwise the first section whose raw
// extent covers the RVA supplies the tree, clipped to the file's end. It throws when no section
// covers the RVA or the covering bytes start at or past the end of the file.
std::optional<TResourceTree> OpenTree(std::span<const std::byte> image, const TPeImage &pe) {
  if (pe.ResourceRva == 0) {
    return std::nullopt;
  }
  for (const TPeSection &s : pe.Sections) {
    if (pe.ResourceRva >= s.VirtualAddress && pe.ResourceRva - s.VirtualAddress < s.RawSize) {
      const std::uint64_t start = std::uint64_t{s.RawOffset} + (pe.ResourceRva - s.VirtualAddress);
      const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{s.RawOffset} + s.RawSize, image.size());
      if (start >= end) {
        break;
      }
      return TResourceTree{image, &pe,
                           image.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))};
    }
  }
  throw EPeError("the resource directory lies outside the file");
}

// Compares a UTF-16 name with an ASCII one, ASCII letters without regard to case; each char is
// widened through unsigned char so bytes above 127 do not become negative.
bool SameAsciiName(std::u16string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char y) {
           return AsciiUpper(x) == AsciiUpper(static_cast<unsigned char>(y));
         });
}

} // namespace

// Only the two directory entries that ParsePeImage keeps are known; any other index reports (0,
// 0).
std::pair<std::uint32_t, std::uint32_t> TPeImage::DataDirectory(std::uint32_t index) const {
  if (index == DirResource) {
    return {ResourceRva, ResourceSize};
  }
  if (index == DirSecurity) {
    return {SecurityOffset, SecuritySize};
  }
  return {0, 0};
}

// Finds a section whose raw bytes hold the whole range. For a section at RVA 0x3000 with raw
// offset 0x1200 and raw size 0x800, RVA 0x3100 with size 0x100 maps to file offset 0x1300, and a
// range running past 0x3800 gives nothing. A range ending exactly at the raw end still counts.
std::optional<TPeFileRange> TPeImage::RvaToFile(std::uint32_t rva, std::uint32_t size) const {
  for (const TPeSection &s : Sections) {
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress <= s.RawSize &&
        size <= s.RawSize - (rva - s.VirtualAddress)) {
      return TPeFileRange{std::uint64_t{s.RawOffset} + (rva - s.VirtualAddress), size};
    }
  }
  return std::nullopt;
}

// Checks for "MZ", then that e_lfanew points at "PE\0\0" with all four bytes inside the image; nt
// <= size - 4 cannot underflow because the size is at least 0x40 here.
bool IsPeImage(std::span<const std::byte> image) noexcept {
  if (image.size() < DosLfanew + 4 || image[0] != std::byte{'M'} || image[1] != std::byte{'Z'}) {
    return false;
  }
  // Read by hand: the size check above already covers the field, and this
  // test must not throw.
  std::uint32_t nt = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    nt |= std::to_integer<std::uint32_t>(image[DosLfanew + i]) << (8 * i);
  }
  return nt <= image.size() - 4 && image[nt] == std::byte{'P'} && image[nt + 1] == std::byte{'E'} &&
         image[nt + 2] == std::byte{0} && image[nt + 3] == std::byte{0};
}

// The optional header must be PE32 or PE32+, long enough to reach its data directories (96 or 112
// bytes), and must fit in the file. The directory count is the smaller of NumberOfRvaAndSizes and
// what fits in the header. For example, a header that claims 16 directories but has room for 3
// gives 3, so the resource entry is read and the certificate entry stays zero.
TPeImage ParsePeImage(std::span<const std::byte> image) {
  if (!IsPeImage(image)) {
    throw EPeError("no PE signature");
  }
  TPeImage pe;
  pe.NtOffset = U32(image, DosLfanew);
  const std::size_t coff = pe.NtOffset + 4;
  const std::uint16_t sections = U16(image, coff + CoffNumberOfSections);
  const std::uint16_t optionalSize = U16(image, coff + CoffSizeOfOptionalHeader);
  pe.OptionalOffset = coff + CoffSize;
  const std::uint16_t magic = U16(image, pe.OptionalOffset);
  if (magic != MagicPe32 && magic != MagicPe32Plus) {
    throw EPeError("an optional header of neither PE32 nor PE32+");
  }
  pe.Plus = magic == MagicPe32Plus;
  const std::size_t directories = pe.Plus ? 112 : 96;
  if (optionalSize < directories || image.size() - pe.OptionalOffset < optionalSize) {
    throw EPeError("the optional header is cut short");
  }
  pe.SectionAlignment = U32(image, pe.OptionalOffset + OptSectionAlignment);
  pe.FileAlignment = U32(image, pe.OptionalOffset + OptFileAlignment);
  pe.SizeOfHeaders = U32(image, pe.OptionalOffset + OptSizeOfHeaders);
  pe.DataDirectoryCount = std::min<std::uint32_t>(U32(image, pe.OptionalOffset + directories - 4),
                                                  static_cast<std::uint32_t>((optionalSize - directories) / 8));
  pe.DataDirectoryOffset = pe.OptionalOffset + directories;
  if (pe.DataDirectoryCount > DirResource) {
    pe.ResourceRva = U32(image, pe.DataDirectoryOffset + 8 * DirResource);
    pe.ResourceSize = U32(image, pe.DataDirectoryOffset + 8 * DirResource + 4);
  }
  if (pe.DataDirectoryCount > DirSecurity) {
    pe.SecurityOffset = U32(image, pe.DataDirectoryOffset + 8 * DirSecurity);
    pe.SecuritySize = U32(image, pe.DataDirectoryOffset + 8 * DirSecurity + 4);
  }
  pe.SectionTableOffset = pe.OptionalOffset + optionalSize;
  // Dividing instead of multiplying keeps a huge section count from overflowing; after this test,
  // each 8-byte name subspan below lies within the image.
  if ((image.size() - pe.SectionTableOffset) / SectionHeaderSize < sections) {
    throw EPeError("the section table lies beyond the end of the file");
  }
  for (std::size_t i = 0; i < sections; ++i) {
    const std::size_t at = pe.SectionTableOffset + i * SectionHeaderSize;
    TPeSection s;
    const auto name = image.subspan(at, 8);
    s.Name.assign(reinterpret_cast<const char *>(name.data()), 8);
    // Section names are 8 NUL-padded bytes; a name that uses all 8 has no NUL and is kept whole.
    s.Name.resize(std::min(s.Name.find('\0'), s.Name.size()));
    s.VirtualSize = U32(image, at + 8);
    s.VirtualAddress = U32(image, at + 12);
    s.RawSize = U32(image, at + 16);
    s.RawOffset = U32(image, at + 20);
    s.Characteristics = U32(image, at + 36);
    pe.Sections.push_back(std::move(s));
  }
  return pe;
}

// Walks the type, name and language levels and requires directories at the first two levels and
// numbered data entries at the third; any other shape throws. The count is tested before each
// push, so at most MaxResources leaves are built even when directories point back at one another.
std::vector<TPeResource> ReadPeResources(std::span<const std::byte> image) {
  const TPeImage pe = ParsePeImage(image);
  const auto tree = OpenTree(image, pe);
  std::vector<TPeResource> resources;
  if (!tree) {
    return resources;
  }
  for (const auto &type : tree->Directory(0)) {
    if (!type.Directory) {
      throw EPeError("a resource type is not a directory");
    }
    for (const auto &name : tree->Directory(type.Data)) {
      if (!name.Directory) {
        throw EPeError("a resource name is not a directory");
      }
      for (const auto &language : tree->Directory(name.Data)) {
        if (language.Directory || language.Id.IsName()) {
          throw EPeError("a resource language is not a numbered data entry");
        }
        if (resources.size() == MaxResources) {
          throw EPeError("more resources than any program carries");
        }
        resources.push_back(tree->Data(type.Id, name.Id, language.Id.Id, language.Data));
      }
    }
  }
  return resources;
}

// Looks for a numbered type and an ASCII name compared without regard to case, and returns the
// first data entry at the language level. Non-matching types and names, and subdirectories at the
// language level, are skipped rather than rejected.
std::optional<TPeFileRange> FindPeResource(std::span<const std::byte> image, std::uint16_t type,
                                           std::string_view name) {
  const TPeImage pe = ParsePeImage(image);
  const auto tree = OpenTree(image, pe);
  if (!tree) {
    return std::nullopt;
  }
  for (const auto &t : tree->Directory(0)) {
    if (t.Id.IsName() || t.Id.Id != type || !t.Directory) {
      continue;
    }
    for (const auto &n : tree->Directory(t.Data)) {
      if (!n.Id.IsName() || !SameAsciiName(n.Id.Name, name) || !n.Directory) {
        continue;
      }
      for (const auto &l : tree->Directory(n.Data)) {
        if (!l.Directory) {
          const TPeResource data = tree->Data(t.Id, n.Id, l.Id.Id, l.Data);
          // The leaf's data is a subspan of image, so the pointer difference is its file offset.
          return TPeFileRange{static_cast<std::uint64_t>(data.Data.data() - image.data()), data.Data.size()};
        }
      }
    }
  }
  return std::nullopt;
}

// ---- the copy with a resource set --------------------------------------------

TPeResourceAppender::TPeResourceAppender(std::span<const std::byte> image, std::string_view name)
    : FImage(image), FPe(ParsePeImage(image)) {
  // A certificate entry with any nonzero field counts as signed.
  if (FPe.SecurityOffset != 0 || FPe.SecuritySize != 0) {
    throw std::runtime_error("the executable is signed (it has a certificate table): a resource added to it would "
                             "break the signature; build from an unsigned runtime and sign the app afterwards");
  }
  if (FPe.DataDirectoryCount <= DirResource) {
    throw EPeError("no data directory for resources");
  }
  // Zero alignments are refused because every later address and size is rounded to these values.
  if (FPe.FileAlignment == 0 || FPe.SectionAlignment == 0) {
    throw EPeError("a zero section or file alignment");
  }
  // The name is upper-cased byte by byte into UTF-16, so "Site" and "SITE" name the same resource.
  // Every RCDATA resource with that name, in any language, is left out of FKept so that the new
  // one takes its place.
  for (const char c : name) {
    FName.push_back(AsciiUpper(static_cast<unsigned char>(c)));
  }
  for (TPeResource &r : ReadPeResources(image)) {
    if (!(r.Type == TPeResourceId{{}, PeResourceTypeRcData} && r.Name.IsName() && UpperName(r.Name.Name) == FName)) {
      FKept.push_back(std::move(r));
    }
  }
  // The section the old resources lie in is dropped when it is the last one,
  // in memory and in the file; else the new section follows everything.
  std::uint64_t virtualEnd = 0;
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < FPe.Sections.size(); ++i) {
    const TPeSection &s = FPe.Sections[i];
    const std::uint64_t end = std::uint64_t{s.VirtualAddress} + std::max(s.VirtualSize, s.RawSize);
    if (end > virtualEnd) {
      virtualEnd = end;
      last = i;
    }
  }
  if (last) {
    const TPeSection &s = FPe.Sections[*last];
    // The section reaching furthest in memory (the larger of its virtual and raw size) is reused
    // only when it holds the resource RVA and its raw bytes run to the end of the file, so cutting
    // the file at its raw offset loses nothing else. The new section then takes its address and
    // offset, and only the bytes before it are kept.
    const bool holdsResources =
        FPe.ResourceRva >= s.VirtualAddress && FPe.ResourceRva - s.VirtualAddress < std::max(s.VirtualSize, s.RawSize);
    if (holdsResources && s.RawOffset > 0 && s.RawOffset <= FImage.size() &&
        std::uint64_t{s.RawOffset} + s.RawSize >= FImage.size()) {
      FReplacedSection = last;
      FSectionRva = s.VirtualAddress;
      FSectionOffset = s.RawOffset;
      FKeep = s.RawOffset;
    }
  }
  // Otherwise the section table must have room for one more header before the first raw section
  // data or SizeOfHeaders, whichever comes first. The section starts at the memory end rounded to
  // SectionAlignment and at the file end rounded to FileAlignment; for example, a 0x5A30-byte file
  // with FileAlignment 0x200 gives offset 0x5C00, and the whole file is kept.
  if (!FReplacedSection) {
    const std::size_t count = FPe.Sections.size();
    std::uint64_t firstData = FPe.SizeOfHeaders;
    for (const TPeSection &s : FPe.Sections) {
      if (s.RawSize > 0) {
        firstData = std::min<std::uint64_t>(firstData, s.RawOffset);
      }
    }
    if (FPe.SectionTableOffset + (count + 1) * SectionHeaderSize > firstData) {
      throw EPeError("no room in the headers for another section");
    }
    const std::uint64_t rva = AlignUp(virtualEnd, FPe.SectionAlignment);
    const std::uint64_t offset = AlignUp(FImage.size(), FPe.FileAlignment);
    if (rva > std::numeric_limits<std::uint32_t>::max() || offset > std::numeric_limits<std::uint32_t>::max()) {
      throw EPeError("the image is too large for another section");
    }
    FSectionRva = static_cast<std::uint32_t>(rva);
    FSectionOffset = static_cast<std::uint32_t>(offset);
    FKeep = FImage.size();
  }
}

// Builds everything the output holds before the new resource's contents: the kept part of the
// image, the rebuilt section with its tree and kept data, and the patched headers. contentsSize
// feeds only the new leaf's size and the section and image sizes; the layout does not depend on
// it.
std::vector<std::byte> TPeResourceAppender::Head(std::uint64_t contentsSize) const {
  // The tree of the resources kept and the new one, sorted as the loader's
  // search expects: names (upper case) before ids, each in ascending order.
  struct TKey {
    bool Numbered;
    std::u16string Name;
    std::uint16_t Id;
    // clang-tidy 14 reads the defaulted comparison's own "< 0" as a null pointer.
    auto operator<=>(const TKey &) const = default; // NOLINT(modernize-use-nullptr)
  };
  // Numbered is the first field, so in TKey order every named entry sorts before every numbered
  // one; names compare upper-cased and ids compare numerically.
  const auto key = [](const TPeResourceId &id) { return TKey{!id.IsName(), UpperName(id.Name), id.Id}; };
  struct TLeaf {
    std::uint32_t CodePage;
    std::span<const std::byte> Data;
    bool Added;
  };
  // Type key maps to the type id and its names; name key maps to the name id and its languages;
  // language maps to the leaf. std::map keeps each level in the order above.
  std::map<TKey, std::pair<TPeResourceId, std::map<TKey, std::pair<TPeResourceId, std::map<std::uint16_t, TLeaf>>>>>
      tree;
  const auto add = [&](const TPeResourceId &type, const TPeResourceId &name, std::uint16_t language, TLeaf leaf) {
    auto &t = tree[key(type)];
    t.first = type;
    auto &n = t.second[key(name)];
    n.first = name;
    // insert_or_assign lets a later leaf with the same type, name and language replace an earlier
    // one.
    n.second.insert_or_assign(language, leaf);
  };
  for (const TPeResource &r : FKept) {
    add(r.Type, r.Name, r.Language, {r.CodePage, r.Data, false});
  }
  // The new leaf, at language 0, carries no bytes here; its data is the caller's contents, written
  // after the prefix.
  add({{}, PeResourceTypeRcData}, {FName, 0}, 0, {0, {}, true});

  // Layout: the directories, breadth first; the names; the data entries; the
  // data of the kept resources, 8-aligned; the new resource's data last.
  std::size_t dirs = ResDirSize + ResEntrySize * tree.size();
  std::size_t strings = 0;
  std::size_t leaves = 0;
  std::size_t data = 0;
  // A name costs a 2-byte length plus 2 bytes per UTF-16 unit; an id takes no string space.
  const auto nameSize = [](const TPeResourceId &id) { return id.IsName() ? 2 + 2 * id.Name.size() : 0; };
  for (const auto &[tk, t] : tree) {
    dirs += ResDirSize + ResEntrySize * t.second.size();
    strings += nameSize(t.first);
    for (const auto &[nk, n] : t.second) {
      dirs += ResDirSize + ResEntrySize * n.second.size();
      strings += nameSize(n.first);
      for (const auto &[language, leaf] : n.second) {
        ++leaves;
        if (!leaf.Added) {
          // Each kept datum is padded to 8 bytes: sizes 5 and 12 take 8 and then 16 bytes, so data
          // ends at 24.
          data = AlignUp(data + leaf.Data.size(), 8);
        }
      }
    }
  }
  const std::size_t stringStart = dirs;
  // The strings end on a 4-byte boundary before the data entries, and the data starts 8-aligned.
  // For example, 120 bytes of directories and 14 of names put the leaves at 136, and two leaves
  // end at 168, where the data starts.
  const std::size_t leafStart = AlignUp(stringStart + strings, 4);
  const std::size_t dataStart = AlignUp(leafStart + leaves * ResDataSize, 8);
  const std::uint64_t prefix = dataStart + data;
  const std::uint64_t virtualSize = prefix + contentsSize;
  const std::uint64_t rawSize = AlignUp(virtualSize, FPe.FileAlignment);
  // Both the file end and the memory end of the section must fit in 32 bits, because the header
  // fields that record them are 32-bit.
  if (std::uint64_t{FSectionOffset} + rawSize > std::numeric_limits<std::uint32_t>::max() ||
      std::uint64_t{FSectionRva} + AlignUp(virtualSize, FPe.SectionAlignment) >
          std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("the package is too large for a Windows executable (4 GiB at most)");
  }

  // Copies the kept part of the image (all of it, or everything before the replaced section), then
  // grows it with zero bytes up to the end of the prefix; any gap between the old end and the
  // aligned section offset stays zero.
  std::vector<std::byte> out(FImage.begin(), FImage.begin() + static_cast<std::ptrdiff_t>(FKeep));
  out.resize(std::size_t{FSectionOffset} + static_cast<std::size_t>(prefix));
  const std::size_t base = FSectionOffset;
  std::size_t dirAt = base;
  std::size_t stringAt = base + stringStart;
  std::size_t leafAt = base + leafStart;
  std::size_t dataAt = base + dataStart;
  // Reserves the next directory in breadth-first order and returns its absolute position; dirAt
  // then moves past the header and its entries.
  const auto directory = [&](std::size_t count) {
    const std::size_t at = dirAt;
    Put16(out, at + 14, static_cast<std::uint16_t>(count)); // set again below for named ones
    dirAt += ResDirSize + ResEntrySize * count;
    return at;
  };
  // Fills one entry. A named id's string is written at stringAt, and the entry records that
  // string's offset from the section start with the high bit set, so strings are laid out in the
  // order the entries are written.
  const auto entry = [&](std::size_t dir, std::size_t index, const TPeResourceId &id, std::uint32_t target) {
    const std::size_t at = dir + ResDirSize + ResEntrySize * index;
    if (id.IsName()) {
      Put32(out, at, ResHighBit | static_cast<std::uint32_t>(stringAt - base));
      Put16(out, stringAt, static_cast<std::uint16_t>(id.Name.size()));
      for (std::size_t k = 0; k < id.Name.size(); ++k) {
        Put16(out, stringAt + 2 + 2 * k, id.Name[k]);
      }
      stringAt += 2 + 2 * id.Name.size();
    } else {
      Put32(out, at, id.Id);
    }
    Put32(out, at + 4, target);
  };
  // The TKey order puts named entries first in each directory, so the first named entries of total
  // are names and the rest are ids.
  const auto counts = [&](std::size_t dir, std::size_t named, std::size_t total) {
    Put16(out, dir + 12, static_cast<std::uint16_t>(named));
    Put16(out, dir + 14, static_cast<std::uint16_t>(total - named));
  };
  const auto namedCount = [](const auto &level) {
    return static_cast<std::size_t>(
        std::count_if(level.begin(), level.end(), [](const auto &kv) { return !kv.first.Numbered; }));
  };
  // Breadth first: the root, then every type's directory, then every name's.
  const std::size_t root = directory(tree.size());
  counts(root, namedCount(tree), tree.size());
  std::vector<std::size_t> typeDirs;
  std::size_t i = 0;
  for (const auto &[tk, t] : tree) {
    const std::size_t dir = directory(t.second.size());
    counts(dir, namedCount(t.second), t.second.size());
    entry(root, i++, t.first, ResHighBit | static_cast<std::uint32_t>(dir - base));
    typeDirs.push_back(dir);
  }
  i = 0;
  for (const auto &[tk, t] : tree) {
    std::size_t j = 0;
    for (const auto &[nk, n] : t.second) {
      const std::size_t dir = directory(n.second.size());
      // Language directories list only ids, so their named count is 0.
      counts(dir, 0, n.second.size());
      entry(typeDirs[i], j++, n.first, ResHighBit | static_cast<std::uint32_t>(dir - base));
      std::size_t k = 0;
      for (const auto &[language, leaf] : n.second) {
        // Each language entry points at its own 16-byte data entry, taken in turn from leafAt.
        entry(dir, k++, {{}, language}, static_cast<std::uint32_t>(leafAt - base));
        std::uint64_t size = leaf.Data.size();
        std::size_t at = dataAt;
        // The new leaf points past all kept data, at the end of the prefix, where the contents
        // will follow; its size is contentsSize.
        if (leaf.Added) {
          size = contentsSize;
          at = base + dataStart + data;
        } else {
          std::memcpy(out.data() + at, leaf.Data.data(), leaf.Data.size());
          dataAt = static_cast<std::size_t>(AlignUp(dataAt + leaf.Data.size(), 8));
        }
        // Data entries hold RVAs: the section's RVA plus the position inside the section.
        Put32(out, leafAt, static_cast<std::uint32_t>(FSectionRva + (at - base)));
        Put32(out, leafAt + 4, static_cast<std::uint32_t>(size));
        Put32(out, leafAt + 8, leaf.CodePage);
        leafAt += ResDataSize;
      }
    }
    ++i;
  }

  // The headers: the section, the resource directory entry, the image size.
  // The checksum is left 0: Windows checks it only for drivers.
  std::size_t section = FPe.SectionTableOffset + SectionHeaderSize * FReplacedSection.value_or(FPe.Sections.size());
  // The header goes into the replaced section's slot, or into the free slot right after the table,
  // in which case the section count grows by one.
  if (!FReplacedSection) {
    Put16(out, FPe.NtOffset + 4 + CoffNumberOfSections, static_cast<std::uint16_t>(FPe.Sections.size() + 1));
  }
  // The header is cleared first so its relocation and line-number fields are zero, and the name
  // ".rsrc" ends up NUL-padded.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(section),
            out.begin() + static_cast<std::ptrdiff_t>(section + SectionHeaderSize), std::byte{0});
  std::memcpy(out.data() + section, ".rsrc", 5);
  // VirtualSize is the exact prefix plus contents; the raw size is the same value rounded up to
  // FileAlignment.
  Put32(out, section + 8, static_cast<std::uint32_t>(virtualSize));
  Put32(out, section + 12, FSectionRva);
  Put32(out, section + 16, static_cast<std::uint32_t>(rawSize));
  Put32(out, section + 20, FSectionOffset);
  Put32(out, section + 36, ResourceSectionFlags);
  Put32(out, FPe.DataDirectoryOffset + 8 * DirResource, FSectionRva);
  Put32(out, FPe.DataDirectoryOffset + 8 * DirResource + 4, static_cast<std::uint32_t>(virtualSize));
  // SizeOfImage follows from the new section's end, since in both placements that section is the
  // last one in memory.
  Put32(out, FPe.OptionalOffset + OptSizeOfImage,
        static_cast<std::uint32_t>(AlignUp(FSectionRva + virtualSize, FPe.SectionAlignment)));
  Put32(out, FPe.OptionalOffset + OptCheckSum, 0);
  return out;
}

// Writes Head(0), which matches Header's bytes except that the section, directory and image sizes
// count no contents.
void TPeResourceAppender::WriteHead(const TWrite &write) const {
  write(Head(0));
}

// The prefix size does not depend on contentsSize, so Head(0) gives it. The padding brings prefix
// plus contents up to FileAlignment: with prefix 0x230, contents 0x1000 and alignment 0x200, used
// is 0x1230 and the padding is 0x1D0.
void TPeResourceAppender::WriteTail(std::uint64_t contentsSize, const TWrite &write) const {
  const std::size_t prefix = Head(0).size() - FSectionOffset;
  const std::uint64_t used = prefix + contentsSize;
  const std::vector<std::byte> padding(static_cast<std::size_t>(AlignUp(used, FPe.FileAlignment) - used));
  write(padding);
}

// The whole prefix, with every size counting contentsSize bytes of contents.
std::vector<std::byte> TPeResourceAppender::Header(std::uint64_t contentsSize) const {
  return Head(contentsSize);
}

} // namespace velmora
