#pragma once

// ASCII text rules used wherever names are compared or cut: configuration
// sections and keys, scheme names, style names, archive entry names. Only the
// letters A-Z and a-z change case; every other byte, those of multi-byte UTF-8
// characters included, stays as it is.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

[[nodiscard]] constexpr char AsciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr char AsciiUpper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of a hexadecimal digit of either case; -1 for any other byte.
[[nodiscard]] constexpr int AsciiHexValue(char c) noexcept {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

[[nodiscard]] inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    c = AsciiLower(c);
  }
  return out;
}

[[nodiscard]] inline std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    c = AsciiUpper(c);
  }
  return out;
}

// Equal but for the case of ASCII letters.
[[nodiscard]] constexpr bool SameText(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

// -1, 0 or 1 as a sorts before, with or after b, comparing the bytes with
// ASCII letters in lower case; a prefix sorts first.
[[nodiscard]] constexpr int CompareText(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// White space is every character up to U+0020, control characters included.
// The bytes of multi-byte UTF-8 characters are all above 0x7F, so trimming
// bytes trims characters.
[[nodiscard]] constexpr bool IsTrimmedSpace(char c) noexcept {
  return static_cast<unsigned char>(c) <= 0x20;
}

[[nodiscard]] constexpr std::string_view Trim(std::string_view text) noexcept {
  while (!text.empty() && IsTrimmedSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsTrimmedSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The folder with one "/" at its end: "" becomes "/", "a/" stays.
[[nodiscard]] inline std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') {
    folder += '/';
  }
  return folder;
}

} // namespace velmora
