// Finding resource sections in ELF images, sound and hostile.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/ElfResources.h"
#include "util/Stream.h"

using namespace velmora;

namespace {

// The name ResourceSectionName gives for RCDATA and VELDATA, as the last test checks.
constexpr std::string_view PackageSection = ".rsrc.RCDATA.VELDATA";
constexpr std::string_view PackageBytes = "PK\x03\x04 package bytes";

// A small image: the ELF header, the contents of .text and of the package
// section, the name table, then the section header table (null, .text,
// package, .shstrtab).
struct TImage {
  // The layout of field offsets and sizes for the image's class, Elf64Layout or Elf32Layout as
  // MakeImage chooses.
  const TElfLayout *L;
  std::string Bytes;
  // Where the section header table starts; Section needs it to find entry index.
  std::uint64_t ShOff = 0;

  // Writes value little-endian into width bytes from at; at + width must lie within Bytes.
  void Put(std::uint64_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      Bytes[static_cast<std::size_t>(at + i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  }
  void Header(std::size_t field, std::uint64_t value, std::size_t width) { Put(field, value, width); }
  void Section(std::size_t index, std::size_t field, std::uint64_t value) {
    // These six fields are address-sized in an ELF section header, 8 bytes in 64-bit images and 4
    // in 32-bit ones; the others, such as name, type and link, are always 4 bytes.
    const bool word = field == L->ShFlags || field == L->ShAddr || field == L->ShOffset || field == L->ShSize ||
                      field == L->ShAddrAlign || field == L->ShEntSizeField;
    Put(ShOff + index * L->ShdrSize + field, value, word ? L->Word : 4);
  }
};

TImage MakeImage(bool is64) {
  const TElfLayout &l = is64 ? Elf64Layout : Elf32Layout;
  // Starts from a zeroed header of the class's size; any field not set below stays zero, so the
  // image has no program headers.
  TImage image{&l, std::string(l.HeaderSize, '\0')};
  // The ELF magic with little-endian data and version 1; byte 4, the class, is set just after.
  image.Bytes.replace(0, 7,
                      std::string("\x7F"
                                  "ELF\x00\x01\x01",
                                  7));
  image.Bytes[4] = static_cast<char>(l.Class);
  // Name offsets: .text at 1 after the leading NUL, the package name at 7, and .shstrtab at 8 plus
  // the package name's length, which match the Name values below.
  const std::string names = std::string("\0.text\0", 7) + std::string(PackageSection) + '\0' + ".shstrtab" + '\0';
  struct TSec {
    std::uint32_t Name, Type;
    std::string Data;
  };
  const std::vector<TSec> sections{{0, ElfShtNull, ""},
                                   {1, ElfShtProgbits, "code"},
                                   {7, ElfShtProgbits, std::string(PackageBytes)},
                                   {static_cast<std::uint32_t>(8 + PackageSection.size()), ElfShtStrtab, names}};
  std::vector<std::uint64_t> offsets;
  for (const TSec &s : sections) {
    // Section contents follow the header in order; the null section, the only empty one, gets
    // offset 0.
    offsets.push_back(s.Data.empty() ? 0 : image.Bytes.size());
    image.Bytes += s.Data;
  }
  // Pads to a multiple of eight so the header table starts aligned.
  image.Bytes.resize((image.Bytes.size() + 7) / 8 * 8, '\0');
  image.ShOff = image.Bytes.size();
  image.Bytes.resize(image.Bytes.size() + sections.size() * l.ShdrSize, '\0');
  image.Header(l.ShOff, image.ShOff, l.Word);
  image.Header(l.ShEntSize, l.ShdrSize, 2);
  image.Header(l.ShNum, sections.size(), 2);
  // Section 3, .shstrtab, holds the names.
  image.Header(l.ShStrNdx, 3, 2);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    image.Section(i, l.ShName, sections[i].Name);
    image.Section(i, l.ShType, sections[i].Type);
    image.Section(i, l.ShOffset, offsets[i]);
    image.Section(i, l.ShSize, sections[i].Data.size());
  }
  return image;
}

enum class TOutcome { Found, NotFound, Error };

struct TElfCase {
  const char *Name;
  bool Is64;
  void (*Mutate)(TImage &);
  TOutcome Outcome;
  std::string_view Expected; // the section's bytes, or a fragment of the error
};

// So close to the top of 64 bits that adding it to any offset or size passes 2^64 and wraps.
constexpr std::uint64_t Huge = 0xFFFFFFFFFFFFFFF0u;

// Each case changes the valid image of one class. Found compares the section's bytes with
// Expected, NotFound expects no range, and Error looks for Expected inside the EElfError message.
// FirstOfTwoWins gives .text the package's name, so the first match, holding "code", is returned.
const TElfCase ElfCases[] = {
    {"Elf64", true, [](TImage &) {}, TOutcome::Found, PackageBytes},
    {"Elf32", false, [](TImage &) {}, TOutcome::Found, PackageBytes},
    {"NotElf", true, [](TImage &i) { i.Bytes[1] = 'X'; }, TOutcome::Error, "no ELF header"},
    {"TruncatedIdent", true, [](TImage &i) { i.Bytes.resize(10); }, TOutcome::Error, "no ELF header"},
    {"TruncatedHeader64", true, [](TImage &i) { i.Bytes.resize(40); }, TOutcome::Error, "truncated ELF header"},
    {"TruncatedHeader32", false, [](TImage &i) { i.Bytes.resize(51); }, TOutcome::Error, "truncated ELF header"},
    {"BigEndian", true, [](TImage &i) { i.Bytes[5] = 2; }, TOutcome::Error, "not little-endian"},
    {"UnknownClass", true, [](TImage &i) { i.Bytes[4] = 3; }, TOutcome::Error, "unknown file class"},
    {"NoSectionTable", true, [](TImage &i) { i.Header(i.L->ShOff, 0, 8); }, TOutcome::NotFound, ""},
    {"NoNameTable", true, [](TImage &i) { i.Header(i.L->ShStrNdx, 0, 2); }, TOutcome::NotFound, ""},
    {"OtherName", true, [](TImage &i) { i.Bytes[i.Bytes.find("VELDATA")] = 'W'; }, TOutcome::NotFound, ""},
    {"TableCutOff", true, [](TImage &i) { i.Bytes.resize(i.Bytes.size() - 1); }, TOutcome::Error,
     "section header table past the end"},
    {"TableOffsetOverflows", true, [](TImage &i) { i.Header(i.L->ShOff, Huge, 8); }, TOutcome::Error,
     "section header table past the end"},
    {"TableOffsetOverflows32", false, [](TImage &i) { i.Header(i.L->ShOff, 0xFFFFFFF0u, 4); }, TOutcome::Error,
     "section header table past the end"},
    {"HugeCountInSectionZero", true,
     [](TImage &i) {
       // A count of 0 in the header sends the reader to section 0's size for the real count, and
       // 2^60 entries cannot fit in the file.
       i.Header(i.L->ShNum, 0, 2);
       i.Section(0, i.L->ShSize, std::uint64_t{1} << 60);
     },
     TOutcome::Error, "section header table past the end"},
    {"EntriesTooSmall", true, [](TImage &i) { i.Header(i.L->ShEntSize, 8, 2); }, TOutcome::Error, "too small"},
    {"NameTableIndexOutOfRange", true, [](TImage &i) { i.Header(i.L->ShStrNdx, 9, 2); }, TOutcome::Error,
     "name table index out of range"},
    {"NameTableWithoutContents", true, [](TImage &i) { i.Section(3, i.L->ShType, ElfShtNobits); }, TOutcome::Error,
     "name table has no contents"},
    {"NameOffsetOutOfRange", true, [](TImage &i) { i.Section(2, i.L->ShName, 0xFFFFFFF0u); }, TOutcome::Error,
     "name offset out of range"},
    {"NameNotTerminated", true, [](TImage &i) { i.Section(3, i.L->ShSize, 8 + PackageSection.size() + 3); },
     TOutcome::Error, "not terminated"},
    {"SectionPastEnd", true, [](TImage &i) { i.Section(2, i.L->ShOffset, i.Bytes.size() - 2); }, TOutcome::Error,
     "section 2 lies past the end"},
    {"SectionSizeOverflows", true, [](TImage &i) { i.Section(2, i.L->ShSize, Huge); }, TOutcome::Error,
     "section 2 lies past the end"},
    {"SectionSizeOverflows32", false, [](TImage &i) { i.Section(2, i.L->ShSize, 0xFFFFFFF0u); }, TOutcome::Error,
     "section 2 lies past the end"},
    {"NoBitsSectionHasNoBytes", true,
     [](TImage &i) {
       // A NOBITS section takes no file bytes, so even the Huge offset does not make it fail, and
       // the range found is empty.
       i.Section(2, i.L->ShType, ElfShtNobits);
       i.Section(2, i.L->ShOffset, Huge);
     },
     TOutcome::Found, ""},
    {"EmptySection", true, [](TImage &i) { i.Section(2, i.L->ShSize, 0); }, TOutcome::Found, ""},
    {"CountInSectionZero", true,
     [](TImage &i) {
       // The count 4 moves from the header into section 0's size, which the reader must then use
       // to find all four sections.
       i.Header(i.L->ShNum, 0, 2);
       i.Section(0, i.L->ShSize, 4);
     },
     TOutcome::Found, PackageBytes},
    {"NameTableIndexInSectionZero", false,
     [](TImage &i) {
       // ElfShnXIndex in the header sends the reader to section 0's link field, which holds the
       // real name table index, 3.
       i.Header(i.L->ShStrNdx, ElfShnXIndex, 2);
       i.Section(0, i.L->ShLink, 3);
     },
     TOutcome::Found, PackageBytes},
    {"FirstOfTwoWins", true, [](TImage &i) { i.Section(1, i.L->ShName, 7); }, TOutcome::Found, "code"},
    {"ProgramHeadersPastEnd", true,
     [](TImage &i) {
       // The program header table starts eight bytes before the end, too short for the one entry
       // of PhdrSize it claims.
       i.Header(i.L->PhOff, i.Bytes.size() - 8, 8);
       i.Header(i.L->PhEntSize, i.L->PhdrSize, 2);
       i.Header(i.L->PhNum, 1, 2);
     },
     TOutcome::Error, "program header table past the end"},
    {"SegmentPastEnd", false,
     [](TImage &i) {
       // Appends one zeroed 32-bit program header and gives it a file size near 2^32, so its
       // segment runs past the end of the file.
       const std::size_t at = i.Bytes.size();
       i.Bytes.append(i.L->PhdrSize, '\0');
       i.Header(i.L->PhOff, at, 4);
       i.Header(i.L->PhEntSize, i.L->PhdrSize, 2);
       i.Header(i.L->PhNum, 1, 2);
       i.Put(at + i.L->PhFileSz, 0xFFFFFF00u, 4);
     },
     TOutcome::Error, "segment 0 lies past the end"},
};

class ElfSectionTest : public ::testing::TestWithParam<TElfCase> {};

TEST_P(ElfSectionTest, FindsOrRefuses) {
  const TElfCase &c = GetParam();
  TImage image = MakeImage(c.Is64);
  // Each case mutates a fresh image, so no case sees another's changes.
  c.Mutate(image);
  // An exact-size copy, so that reading one byte too far is caught by ASan.
  const std::vector<std::byte> bytes(reinterpret_cast<const std::byte *>(image.Bytes.data()),
                                     reinterpret_cast<const std::byte *>(image.Bytes.data()) + image.Bytes.size());
  switch (c.Outcome) {
  case TOutcome::Found: {
    const auto range = FindElfSection(bytes, PackageSection);
    ASSERT_TRUE(range.has_value());
    // Keeps the subspan below within bytes even if the range found is wrong.
    ASSERT_LE(range->Offset + range->Size, bytes.size());
    EXPECT_EQ(AsText(std::span(bytes).subspan(range->Offset, range->Size)), c.Expected);
    break;
  }
  case TOutcome::NotFound:
    EXPECT_FALSE(FindElfSection(bytes, PackageSection).has_value());
    break;
  case TOutcome::Error:
    try {
      (void)FindElfSection(bytes, PackageSection);
      // FAIL sits outside the catch, so it fires only if FindElfSection returns; an exception of
      // another type escapes to gtest, which fails the test.
      FAIL() << "no error";
    } catch (const EElfError &e) {
      EXPECT_NE(std::string(e.what()).find(c.Expected), std::string::npos) << e.what();
    }
    break;
  }
}

// Test names come from each case's Name, which holds only letters and digits as gtest requires.
INSTANTIATE_TEST_SUITE_P(Images, ElfSectionTest, ::testing::ValuesIn(ElfCases),
                         [](const auto &param) { return std::string(param.param.Name); });

TEST(ElfResources, NamesAndMessages) {
  // ResourceSectionName gives PackageSection for these two names.
  EXPECT_EQ(ResourceSectionName("RCDATA", "VELDATA"), PackageSection);
  EXPECT_STREQ(EResNotFound("VELDATA").what(), "Resource VELDATA not found");
}

} // namespace
