/*
 * Keeps the configuration as its lines and edits them in place, so setting a key leaves every
 * other line, comment and blank line as written. Every query reparses all lines with the runtime's
 * INI parser, tracking the current section. Bytes writes them back with a byte-order mark and CR
 * LF endings, whatever the input used.
 */
#include "ConfigText.h"

#include <optional>

#include "site/IniFile.h"
#include "util/Ascii.h"

namespace velmora::pack {

namespace {

// The section a line opens, if it is a section header.
std::optional<std::string_view> SectionOf(std::string_view line) noexcept {
  const TIniLineParts parts = ParseIniLine(line);
  if (parts.Kind == TIniLineKind::Section) {
    return parts.Name;
  }
  return std::nullopt;
}

} // namespace

TConfigText::TConfigText(std::string_view text) {
  for (const std::string_view line : SplitIniLines(text)) {
    FLines.emplace_back(line);
  }
}

// Values before any section header get InSection false and an empty Section. LineNumber is i + 1,
// which Set turns back into an index.
std::vector<TConfigLine> TConfigText::Keys() const {
  std::vector<TConfigLine> keys;
  std::optional<std::string> section;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const TIniLineParts parts = ParseIniLine(FLines[i]);
    if (parts.Kind == TIniLineKind::Section) {
      section = std::string(parts.Name);
    } else if (parts.Kind == TIniLineKind::Value) {
      keys.push_back(
          {i + 1, section.has_value(), section.value_or(""), std::string(parts.Name), std::string(parts.Value)});
    }
  }
  return keys;
}

bool TConfigText::Has(std::string_view section, std::string_view key) const {
  for (const TConfigLine &line : Keys()) {
    if (line.InSection && SameText(line.Section, section) && SameText(line.Key, key)) {
      return true;
    }
  }
  return false;
}

void TConfigText::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string line(key);
  line.append("=").append(value);
  for (const TConfigLine &found : Keys()) {
    if (found.InSection && SameText(found.Section, section) && SameText(found.Key, key)) {
      FLines[found.LineNumber - 1] = line;
      return;
    }
  }
  // After the last line that is not blank in the section's first occurrence.
  std::optional<std::size_t> insertAt;
  // insertAt follows the section's first header and then each non-blank line after it, and the
  // loop stops at the next header. For "[App]", "a=1", "", "[Web]" it ends at 2, so the key goes
  // after "a=1" and before the blank line.
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const auto opened = SectionOf(FLines[i]);
    if (opened && insertAt) {
      break;
    }
    if ((opened && SameText(*opened, section)) || (insertAt && !Trim(FLines[i]).empty())) {
      insertAt = i + 1;
    }
  }
  if (insertAt) {
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(*insertAt), line);
    return;
  }
  // A blank line is put before a new section unless the text already ends with one.
  if (!FLines.empty() && !Trim(FLines.back()).empty()) {
    FLines.emplace_back();
  }
  FLines.push_back("[" + std::string(section) + "]");
  FLines.push_back(line);
}

std::string TConfigText::Bytes() const {
  std::string out = "\xEF\xBB\xBF";
  for (const std::string &line : FLines) {
    out.append(line).append("\r\n");
  }
  return out;
}

} // namespace velmora::pack
