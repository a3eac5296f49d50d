#include "ConfigText.h"

#include <optional>

namespace velmora::pack {

namespace {

std::string_view Trim(std::string_view text) noexcept {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
    text.remove_prefix(1);
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
    text.remove_suffix(1);
  }
  return text;
}

bool SameText(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// The section a line opens, if it is a section header.
std::optional<std::string_view> SectionOf(std::string_view line) noexcept {
  line = Trim(line);
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
    return Trim(line.substr(1, line.size() - 2));
  }
  return std::nullopt;
}

// Key and value of a line that carries one.
bool SplitKey(std::string_view line, std::string_view &key, std::string_view &value) noexcept {
  line = Trim(line);
  if (line.empty() || line.front() == ';' || SectionOf(line)) {
    return false;
  }
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    return false;
  }
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

} // namespace

TConfigText::TConfigText(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      FLines.emplace_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      start = i + 1;
    }
  }
  if (start < text.size()) {
    FLines.emplace_back(text.substr(start));
  }
}

std::vector<TConfigLine> TConfigText::Keys() const {
  std::vector<TConfigLine> keys;
  std::optional<std::string> section;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    std::string_view key;
    std::string_view value;
    if (const auto opened = SectionOf(FLines[i])) {
      section = std::string(*opened);
    } else if (SplitKey(FLines[i], key, value)) {
      keys.push_back({i + 1, section.has_value(), section.value_or(""), std::string(key), std::string(value)});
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
