#pragma once

// The simple (one character to one character) Unicode case mappings, the
// same whatever locale the process runs in: the C.UTF-8 locale's tables on
// POSIX systems, the invariant locale's on Windows. Where those are missing
// only the ASCII letters are mapped. Surrogates and values above U+10FFFF map
// to themselves.

namespace velmora {

[[nodiscard]] char32_t SimpleLower(char32_t ch) noexcept;
[[nodiscard]] char32_t SimpleUpper(char32_t ch) noexcept;

} // namespace velmora
