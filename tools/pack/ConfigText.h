#pragma once

// The configuration text as an author wrote it, line by line, read by the
// runtime's own INI line rules (SplitIniLines, ParseIniLine: lines end with
// CR LF, LF or CR and are trimmed; ";" starts a comment; "[name]" opens a
// section; the first "=" splits key and value; names compare without regard
// to ASCII letter case; lines before the first section are not read), so that
// keys can be listed and set without losing the author's comments and layout.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pack {

struct TConfigLine {
  std::size_t LineNumber = 0; // 1-based
  bool InSection = false;     // false: before the first section, never read
  std::string Section;
  std::string Key;
  std::string Value;
};

class TConfigText {
public:
  // text: the decoded configuration (UTF-8).
  explicit TConfigText(std::string_view text);

  // Every line with a "=", in order.
  [[nodiscard]] std::vector<TConfigLine> Keys() const;
  // Whether section has the key (letter case aside).
  [[nodiscard]] bool Has(std::string_view section, std::string_view key) const;
  // Gives key the value in section: rewrites the first line of that key, or
  // adds "key=value" at the end of the section's first occurrence, or adds the
  // section at the end.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  // UTF-8 with a byte-order mark, lines ending with CR LF.
  [[nodiscard]] std::string Bytes() const;

private:
  std::vector<std::string> FLines;
};

} // namespace velmora::pack
