/*
 * Converts between the supported single-byte code pages and UTF-8 with the tables of
 * CodePageTables.h, and holds the process-wide ANSI and OEM page numbers. Decoding copies runs of
 * ASCII bytes as they are and looks each byte of 0x80 or above up in the page's 128-entry High
 * array. Encoding decodes one UTF-8 character at a time and binary-searches the page's Reverse
 * table, which is ordered by character. LooksLikeOemText compares a name's upper-half bytes
 * against two letter sets kept for each OEM page. Each conversion looks up the page's table and
 * raises for an unknown page.
 */
#include "util/CodePages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "util/CodePageTables.h"
#include "util/Unicode.h"

namespace velmora {

namespace {

// Atomics, so a read from any thread sees a whole value. Relaxed order is enough because no other
// data is published through them.
std::atomic<int> GAnsiCodePage{1252};
std::atomic<int> GOemCodePage{437};

// A linear scan of the supported tables; null for a page that is not among them.
const codepages::TCodePageTable *FindTable(int codePage) noexcept {
  for (const auto &table : codepages::Tables) {
    if (table.CodePage == codePage) {
      return &table;
    }
  }
  return nullptr;
}

// The message names the page, for example "Unsupported code page 1250".
const codepages::TCodePageTable &TableOrThrow(int codePage) {
  const auto *table = FindTable(codePage);
  if (table == nullptr) {
    throw std::invalid_argument("Unsupported code page " + std::to_string(codePage));
  }
  return *table;
}

// Length of the run of ASCII bytes at the start of text, eight bytes at a time.
std::size_t AsciiPrefix(std::string_view text) noexcept {
  std::size_t i = 0;
  // memcpy reads eight bytes without an alignment requirement, and the mask tests the top bit of
  // each one. A word holding a high byte stops this loop, and the byte loop below finds its exact
  // offset. Example: for "abcdefg\xE9xyz", the first word fails at i = 0, and the byte loop stops
  // at 7.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) {
      break;
    }
  }
  // Also covers a tail shorter than eight bytes.
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
    ++i;
  }
  return i;
}

// A set of byte values, one bit each.
class TByteSet {
public:
  // Both bounds are inclusive and must lie in 0..255.
  struct TRange {
    int First;
    int Last;
  };
  // constexpr, so the letter tables are built at compile time. value / 64 picks one of four words
  // and value % 64 the bit; for example, 181 sets bit 53 of word 2.
  constexpr TByteSet(std::initializer_list<TRange> ranges) {
    for (const auto &range : ranges) {
      for (int value = range.First; value <= range.Last; ++value) {
        FBits[static_cast<std::size_t>(value) / 64] |= std::uint64_t{1} << (value % 64);
      }
    }
  }
  [[nodiscard]] constexpr bool Contains(unsigned char value) const noexcept {
    return (FBits[value / 64] >> (value % 64) & 1u) != 0;
  }

private:
  std::array<std::uint64_t, 4> FBits{};
};

constexpr TByteSet MakeByteSet(std::initializer_list<TByteSet::TRange> ranges) {
  return TByteSet(ranges);
}

// For each OEM code page: the bytes that are letters in the ANSI code page of
// the same language group, and the bytes that are letters in the OEM page. A
// name whose upper-half bytes are all OEM letters but not all ANSI letters was
// most likely written by a tool that used the OEM page.
struct TOemLetters {
  int CodePage;
  TByteSet AnsiLetters;
  TByteSet OemLetters;
};

// Each entry pairs an OEM page number with its ANSI and OEM letter sets. LooksLikeOemText returns
// false for an OEM page that has no entry here.
constexpr std::array<TOemLetters, 10> OemLetterTables = {{
    {437,
     MakeByteSet({{138, 138},
                  {140, 140},
                  {142, 142},
                  {154, 154},
                  {156, 156},
                  {158, 159},
                  {181, 181},
                  {192, 214},
                  {216, 246},
                  {248, 255}}),
     MakeByteSet({{128, 154}, {160, 165}, {224, 235}, {237, 238}})},
    {720,
     MakeByteSet({{129, 129},
                  {138, 138},
                  {140, 144},
                  {152, 152},
                  {154, 154},
                  {156, 156},
                  {159, 159},
                  {170, 170},
                  {181, 181},
                  {192, 214},
                  {216, 239},
                  {244, 244},
                  {249, 249},
                  {251, 252},
                  {255, 255}}),
     MakeByteSet({{130, 131}, {133, 133}, {135, 140}, {147, 147}, {149, 155}, {157, 173}, {224, 239}})},
    {737, MakeByteSet({{162, 162}, {181, 181}, {184, 186}, {188, 188}, {190, 209}, {211, 254}}),
     MakeByteSet({{128, 175}, {224, 240}, {244, 245}})},
    {775, MakeByteSet({{168, 168}, {170, 170}, {175, 175}, {184, 184}, {186, 186}, {191, 214}, {216, 246}, {248, 254}}),
     MakeByteSet({{128, 149},
                  {151, 155},
                  {157, 157},
                  {160, 165},
                  {173, 173},
                  {181, 184},
                  {189, 190},
                  {198, 199},
                  {207, 216},
                  {224, 238}})},
    {850,
     MakeByteSet(
         {{138, 138}, {140, 140}, {142, 142}, {154, 154}, {156, 156}, {158, 159}, {192, 214}, {216, 246}, {248, 255}}),
     MakeByteSet({{128, 155}, {157, 157}, {160, 165}, {181, 183}, {198, 199}, {208, 216}, {222, 222}, {224, 237}})},
    {852,
     MakeByteSet({{138, 138},
                  {140, 143},
                  {154, 154},
                  {156, 159},
                  {163, 163},
                  {165, 165},
                  {170, 170},
                  {175, 175},
                  {179, 179},
                  {185, 186},
                  {188, 188},
                  {190, 214},
                  {216, 246},
                  {248, 254}}),
     MakeByteSet({{128, 157},
                  {159, 169},
                  {171, 173},
                  {181, 184},
                  {189, 190},
                  {198, 199},
                  {208, 216},
                  {221, 222},
                  {224, 238},
                  {251, 253}})},
    {855,
     MakeByteSet({{128, 129},
                  {131, 131},
                  {138, 138},
                  {140, 144},
                  {154, 154},
                  {156, 159},
                  {161, 163},
                  {165, 165},
                  {168, 168},
                  {170, 170},
                  {175, 175},
                  {178, 180},
                  {184, 184},
                  {186, 186},
                  {188, 255}}),
     MakeByteSet({{128, 173}, {181, 184}, {189, 190}, {198, 199}, {208, 216}, {221, 222}, {224, 238}, {241, 252}})},
    {857, MakeByteSet({{138, 138}, {140, 140}, {154, 154}, {156, 156}, {159, 159}, {192, 214}, {216, 246}, {248, 255}}),
     MakeByteSet(
         {{128, 155}, {157, 167}, {181, 183}, {198, 199}, {210, 212}, {214, 216}, {222, 222}, {224, 230}, {233, 237}})},
    {862, MakeByteSet({{181, 181}, {212, 214}, {224, 250}}),
     MakeByteSet({{128, 154}, {160, 165}, {224, 235}, {237, 238}})},
    {866,
     MakeByteSet({{128, 129},
                  {131, 131},
                  {138, 138},
                  {140, 144},
                  {154, 154},
                  {156, 159},
                  {161, 163},
                  {165, 165},
                  {168, 168},
                  {170, 170},
                  {175, 175},
                  {178, 181},
                  {184, 184},
                  {186, 186},
                  {188, 255}}),
     MakeByteSet({{128, 175}, {224, 247}})},
}};

} // namespace

int TCodePages::AnsiCodePage() noexcept {
  return GAnsiCodePage.load(std::memory_order_relaxed);
}

int TCodePages::OemCodePage() noexcept {
  return GOemCodePage.load(std::memory_order_relaxed);
}

void TCodePages::SetSystemCodePages(int ansi, int oem) {
  // Both pages are checked before either is stored, so an unsupported page leaves both settings as
  // they were.
  TableOrThrow(ansi);
  TableOrThrow(oem);
  GAnsiCodePage.store(ansi, std::memory_order_relaxed);
  GOemCodePage.store(oem, std::memory_order_relaxed);
}

bool TCodePages::IsSupported(int codePage) noexcept {
  return FindTable(codePage) != nullptr;
}

std::string TCodePages::ToUtf8(int codePage, std::string_view bytes) {
  const auto &table = TableOrThrow(codePage);
  std::string out;
  // Each high byte becomes a UTF-8 sequence of two or three bytes. A quarter extra is only a first
  // guess; the string grows past it when needed.
  out.reserve(bytes.size() + bytes.size() / 4);
  while (!bytes.empty()) {
    // Alternates between copying the next ASCII run and decoding the high bytes that follow it
    // until the input is used up. For example, byte 0xE9 reads High[0x69].
    const std::size_t ascii = AsciiPrefix(bytes);
    out.append(bytes.substr(0, ascii));
    bytes.remove_prefix(ascii);
    while (!bytes.empty() && static_cast<unsigned char>(bytes.front()) >= 0x80) {
      AppendUtf8(out, table.High[static_cast<unsigned char>(bytes.front()) - 0x80u]);
      bytes.remove_prefix(1);
    }
  }
  return out;
}

std::string TCodePages::FromUtf8(int codePage, std::string_view utf8) {
  const auto &table = TableOrThrow(codePage);
  std::string out;
  // Each character yields exactly one byte and takes at least one byte of input, so the output is
  // never longer than utf8.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t ascii = AsciiPrefix(utf8.substr(pos));
    out.append(utf8.substr(pos, ascii));
    pos += ascii;
    while (pos < utf8.size() && static_cast<unsigned char>(utf8[pos]) >= 0x80) {
      // Moves pos past the character just read.
      const char32_t ch = NextUtf8Char(utf8, pos);
      // lower_bound needs Reverse sorted by Char in ascending order. It finds the first entry not
      // below ch, which counts only when its Char is equal.
      const auto it = std::lower_bound(table.Reverse.begin(), table.Reverse.end(), ch,
                                       [](const codepages::TReverseEntry &entry, char32_t value) {
                                         return static_cast<char32_t>(entry.Char) < value;
                                       });
      // U+FFFD stands for a malformed byte here and is in no page either.
      out.push_back(it != table.Reverse.end() && it->Char == ch ? static_cast<char>(it->Byte) : '?');
    }
  }
  return out;
}

bool TCodePages::LooksLikeOemText(std::string_view bytes) noexcept {
  // The OEM page in force at the time of the call picks the letter sets.
  const int oem = OemCodePage();
  const auto table = std::find_if(OemLetterTables.begin(), OemLetterTables.end(),
                                  [oem](const TOemLetters &letters) { return letters.CodePage == oem; });
  if (table == OemLetterTables.end()) {
    return false;
  }
  // Without any byte of 0x80 or above "all are ANSI letters" holds, so such a
  // name is never taken for OEM text; it decodes the same under every page.
  bool allAnsiLetters = true;
  bool allOemLetters = true;
  // Every byte is checked. Bytes below 0x80 are skipped, and each flag can only turn from true to
  // false.
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      continue;
    }
    allAnsiLetters = allAnsiLetters && table->AnsiLetters.Contains(byte);
    allOemLetters = allOemLetters && table->OemLetters.Contains(byte);
  }
  // Example under 437: a name with bytes 0x82 and 0xA0 has both in the OEM set (128-154 and
  // 160-165). 0x82 (130) is not in that page's ANSI set, so the result is true.
  return !allAnsiLetters && allOemLetters;
}

} // namespace velmora
