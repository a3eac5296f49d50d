#pragma once

// The in-memory INI store that holds the site's configuration. It is filled
// once from the bytes of the configuration entry and only read afterwards;
// nothing is ever written back.
//
// Text rules: the bytes are decoded by their byte-order mark (EF BB BF UTF-8,
// FF FE UTF-16 little-endian, FE FF UTF-16 big-endian, none: the ANSI code
// page). Lines end with CR LF, LF or CR and are trimmed of characters up to
// U+0020. Empty lines and lines starting with ";" are skipped; "[name]" opens a
// section; lines before the first section are dropped. "key = value" splits at
// the first "=", both sides trimmed; a line without "=" is kept but never
// found. Section and key names compare without regard to ASCII letter case.
//
// Repeated names: a section that occurs again continues the first one (its
// lines are appended to it); of several lines with the same key the first wins.
//
// SplitIniLines and ParseIniLine are these line rules on their own; velmora-pack
// reads and edits configuration text through them, so that it sees what the
// runtime will see.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

// The lines of text, each without its end (CR LF, LF or CR). A text that ends
// with a line end has no empty line after it; "" has no lines.
[[nodiscard]] std::vector<std::string_view> SplitIniLines(std::string_view text);

// What one line is to the store.
enum class TIniLineKind {
  Skipped, // empty after trimming, or a ";" comment
  Section, // "[name]": Name is the section's name, trimmed
  Value,   // "key = value": Name and Value, each trimmed
  Text,    // any other line: Value is the whole trimmed line, never found by key
};

struct TIniLineParts {
  TIniLineKind Kind = TIniLineKind::Skipped;
  std::string_view Name;
  std::string_view Value;
};

// The parts of one line (without its end); the views point into line.
[[nodiscard]] TIniLineParts ParseIniLine(std::string_view line) noexcept;

class TMemIniFile {
public:
  TMemIniFile() = default;

  // Replaces the whole content by the lines of the decoded bytes.
  void LoadFromBytes(std::span<const std::byte> bytes);
  // Replaces the whole content by the lines of text (UTF-8).
  void SetText(std::string_view text);
  void Clear() noexcept;

  [[nodiscard]] bool SectionExists(std::string_view section) const;
  [[nodiscard]] bool ValueExists(std::string_view section, std::string_view ident) const;

  // The stored value, also when it is empty; defaultValue when the section or
  // the key is absent.
  [[nodiscard]] std::string ReadString(std::string_view section, std::string_view ident,
                                       std::string_view defaultValue) const;
  // The stored value read by StrToInt; defaultValue when it is absent or no
  // such number.
  [[nodiscard]] std::int32_t ReadInteger(std::string_view section, std::string_view ident,
                                         std::int32_t defaultValue) const;
  // ReadInteger with the default 1 or 0; true for any value other than 0.
  // Words such as "true" are no numbers and give the default.
  [[nodiscard]] bool ReadBool(std::string_view section, std::string_view ident, bool defaultValue) const;

  // The integer forms of the store: hexadecimal after "$" or, for a text of
  // at least three characters, after "0x"/"0X"; otherwise decimal with an
  // optional "+" or "-". The whole text must be the number, the value must fit
  // a signed 32-bit integer, and hexadecimal has no sign: "-0x10", "$", "0x",
  // "$80000000", "800px", "" and " 5" are no numbers.
  [[nodiscard]] static std::optional<std::int32_t> StrToInt(std::string_view text) noexcept;

  // The configuration's bytes as UTF-8 text, by the byte-order mark rule above.
  // Malformed UTF-8 becomes U+FFFD; an odd last byte of UTF-16 is dropped.
  [[nodiscard]] static std::string DecodeText(std::span<const std::byte> bytes);

private:
  struct TIniLine {
    std::string Name;  // empty and never searched when HasValue is false
    std::string Value; // the value, or the whole line when it has no "="
    bool HasValue;
  };
  struct TIniSection {
    std::string Name;
    std::vector<TIniLine> Lines;
  };

  [[nodiscard]] const TIniSection *FindSection(std::string_view section) const;
  [[nodiscard]] const std::string *FindValue(std::string_view section, std::string_view ident) const;

  std::vector<TIniSection> FSections;
  // Section name in ASCII lower case -> index into FSections.
  std::unordered_map<std::string, std::size_t> FSectionIndex;
};

} // namespace velmora
