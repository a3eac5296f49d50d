/*
 * Reads configuration text into an in-memory store. DecodeText turns raw bytes into UTF-8 by their
 * byte-order mark, SplitIniLines and ParseIniLine cut and classify each line, and SetText files
 * the lines under sections found through a lower-cased name index. Lookups go section first
 * through that index, then scan the section's lines in order for the first matching key, so the
 * earliest duplicate wins. ReadInteger and ReadBool layer StrToInt on the string lookup and fall
 * back to the caller's default for absent or malformed values.
 */
#include "site/IniFile.h"

#include <initializer_list>
#include <limits>

#include "util/Ascii.h"
#include "util/CodePages.h"
#include "util/Stream.h"
#include "util/Unicode.h"

namespace velmora {

namespace {

// Pairs bytes into UTF-16 code units in the given byte order; the loop stops before a lone
// trailing byte, so five bytes give two units.
std::u16string Utf16Units(std::span<const std::byte> bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = std::to_integer<unsigned>(bytes[i]);
    const auto second = std::to_integer<unsigned>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (first << 8 | second) : (second << 8 | first)));
  }
  return units;
}

// True when the bytes begin with every value of mark in turn; input shorter than the mark never
// matches.
bool StartsWith(std::span<const std::byte> bytes, std::initializer_list<unsigned> mark) noexcept {
  if (bytes.size() < mark.size()) {
    return false;
  }
  std::size_t i = 0;
  for (const unsigned value : mark) {
    if (std::to_integer<unsigned>(bytes[i++]) != value) {
      return false;
    }
  }
  return true;
}

} // namespace

// A CR directly followed by LF counts as one line end, so "a\r\nb" gives two lines, while "a\r\rb"
// gives three with an empty middle one. Reaching the end right after a line end adds no empty
// line.
std::vector<std::string_view> SplitIniLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') {
      ++pos;
    }
  }
  return lines;
}

// The comment test runs after trimming, so "  ; x" is skipped. The bracket test needs both ends,
// so "[a" is a Text line, and it runs before the "=" split, so "[a=b]" is a section named "a=b".
TIniLineParts ParseIniLine(std::string_view raw) noexcept {
  const std::string_view line = Trim(raw);
  if (line.empty() || line.front() == ';') {
    return {};
  }
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
    return {TIniLineKind::Section, Trim(line.substr(1, line.size() - 2)), {}};
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    return {TIniLineKind::Text, {}, line};
  }
  return {TIniLineKind::Value, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// A UTF-8 mark is dropped and the rest sanitized; a UTF-16 mark chooses the byte order; text
// without a mark is taken as the ANSI code page.
std::string TMemIniFile::DecodeText(std::span<const std::byte> bytes) {
  if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) {
    return SanitizeUtf8(AsText(bytes.subspan(3)));
  }
  if (StartsWith(bytes, {0xFF, 0xFE})) {
    return Utf16ToUtf8(Utf16Units(bytes.subspan(2), false));
  }
  if (StartsWith(bytes, {0xFE, 0xFF})) {
    return Utf16ToUtf8(Utf16Units(bytes.subspan(2), true));
  }
  return TCodePages::AnsiToUtf8(AsText(bytes));
}

void TMemIniFile::LoadFromBytes(std::span<const std::byte> bytes) {
  SetText(DecodeText(bytes));
}

void TMemIniFile::Clear() noexcept {
  FSections.clear();
  FSectionIndex.clear();
}

void TMemIniFile::SetText(std::string_view text) {
  Clear();
  constexpr std::size_t NoSection = static_cast<std::size_t>(-1);
  std::size_t current = NoSection;
  for (const std::string_view raw : SplitIniLines(text)) {
    const TIniLineParts line = ParseIniLine(raw);
    if (line.Kind == TIniLineKind::Section) {
      // A repeated header, matched without regard to case, finds the first section's index, so its
      // lines append there and the first spelling of the name is kept.
      const auto [it, added] = FSectionIndex.try_emplace(AsciiLower(line.Name), FSections.size());
      if (added) {
        FSections.push_back(TIniSection{std::string(line.Name), {}});
      }
      current = it->second;
    } else if (line.Kind != TIniLineKind::Skipped && current != NoSection) {
      // Lines before the first section are dropped.
      FSections[current].Lines.push_back(
          TIniLine{std::string(line.Name), std::string(line.Value), line.Kind == TIniLineKind::Value});
    }
  }
}

const TMemIniFile::TIniSection *TMemIniFile::FindSection(std::string_view section) const {
  const auto it = FSectionIndex.find(AsciiLower(section));
  return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

// A linear scan in stored order that skips Text lines; the first key matching without regard to
// ASCII case wins.
const std::string *TMemIniFile::FindValue(std::string_view section, std::string_view ident) const {
  const TIniSection *found = FindSection(section);
  if (found == nullptr) {
    return nullptr;
  }
  for (const TIniLine &line : found->Lines) {
    if (line.HasValue && SameText(line.Name, ident)) {
      return &line.Value;
    }
  }
  return nullptr;
}

bool TMemIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  return FindValue(section, ident) != nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident,
                                    std::string_view defaultValue) const {
  const std::string *value = FindValue(section, ident);
  return value != nullptr ? *value : std::string(defaultValue);
}

std::int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view ident,
                                      std::int32_t defaultValue) const {
  const std::string *value = FindValue(section, ident);
  if (value == nullptr) {
    return defaultValue;
  }
  // A value that is present but malformed, such as "yes" or "12px", also yields the default.
  return StrToInt(*value).value_or(defaultValue);
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view ident, bool defaultValue) const {
  // With default true, "0" gives false, "2" gives true, and "true" is no number and gives the
  // default true.
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

// "$", or "0x" with at least one character after it, switches to hexadecimal with no sign;
// otherwise one leading sign is taken. "0x" alone is read as decimal and fails at "x". The value
// is checked against limit after each digit, so it stays within 64 bits: "-2147483648" reaches
// 2^31, which equals limit, and gives INT32_MIN, while "2147483648" exceeds Max and fails.
std::optional<std::int32_t> TMemIniFile::StrToInt(std::string_view text) noexcept {
  constexpr std::int64_t Max = std::numeric_limits<std::int32_t>::max();
  bool hex = false;
  bool negative = false;
  if (!text.empty() && text.front() == '$') {
    hex = true;
    text.remove_prefix(1);
  } else if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = true;
    text.remove_prefix(2);
  } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // The magnitude may reach 2^31 only for a negative decimal (INT32_MIN).
  const std::int64_t limit = negative ? Max + 1 : Max;
  std::int64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > limit) {
      return std::nullopt;
    }
  }
  // Negating the 64-bit value before narrowing keeps INT32_MIN representable.
  return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace velmora
