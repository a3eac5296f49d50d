/*
 * Maps single code points to lower or upper case. ASCII letters are mapped inline, while
 * surrogates and values above U+10FFFF come back unchanged. Every other code point goes to the
 * platform: on Windows, LCMapStringEx with the invariant locale, as a UTF-16 surrogate pair when
 * above U+FFFF; on POSIX, towlower_l/towupper_l under a C.UTF-8 locale created once on first use.
 * When the platform call fails or the locale cannot be made, the character comes back as it was.
 */
#include "util/CaseMapping.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cwctype>
#include <locale.h>
#endif

#include "util/Unicode.h"

namespace velmora {

namespace {

#ifdef _WIN32
// A character outside the basic plane goes to the system as a surrogate pair.
char32_t MapCase(char32_t ch, DWORD flags) noexcept {
  wchar_t in[2];
  int length = 1;
  if (ch >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((ch - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((ch - 0x10000) & 0x3FF));
    length = 2;
  } else {
    in[0] = static_cast<wchar_t>(ch);
  }
  wchar_t out[2];
  // The result must have as many UTF-16 units as the input (out holds two). A failed call returns
  // 0, and a mapping that changes the unit count also differs, so both leave ch unchanged.
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in, length, out, 2, nullptr, nullptr, 0) != length) {
    return ch;
  }
  if (length == 2) {
    // Rebuilds the code point from the pair. Example: U+10400 goes in as D801 DC00; a result of
    // D801 DC28 gives 0x10000 + (1 << 10) + 0x28 = U+10428.
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (static_cast<char32_t>(out[1]) - 0xDC00);
  }
  return static_cast<char32_t>(out[0]);
}

char32_t MapLower(char32_t ch) noexcept {
  return MapCase(ch, LCMAP_LOWERCASE);
}

char32_t MapUpper(char32_t ch) noexcept {
  return MapCase(ch, LCMAP_UPPERCASE);
}
#else
// The C.UTF-8 locale covers all of Unicode; it is made once for the process.
class TUtf8Locale {
public:
  TUtf8Locale() : FLocale(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {}
  TUtf8Locale(const TUtf8Locale &) = delete;
  TUtf8Locale &operator=(const TUtf8Locale &) = delete;
  ~TUtf8Locale() {
    if (FLocale != nullptr) {
      freelocale(FLocale);
    }
  }
  [[nodiscard]] locale_t Get() const noexcept { return FLocale; }

private:
  locale_t FLocale;
};

locale_t Utf8Locale() noexcept {
  // A function-local static, so it is built on the first call with thread-safe initialisation and
  // freed at process exit. Get gives null when newlocale failed.
  static const TUtf8Locale locale;
  return locale.Get();
}

char32_t MapLower(char32_t ch) noexcept {
  const locale_t locale = Utf8Locale();
  // With no locale, a non-ASCII character stays as it is, so only SimpleLower's ASCII path maps
  // anything.
  return locale == nullptr ? ch : static_cast<char32_t>(towlower_l(static_cast<wint_t>(ch), locale));
}

char32_t MapUpper(char32_t ch) noexcept {
  const locale_t locale = Utf8Locale();
  return locale == nullptr ? ch : static_cast<char32_t>(towupper_l(static_cast<wint_t>(ch), locale));
}
#endif

} // namespace

char32_t SimpleLower(char32_t ch) noexcept {
  // ASCII is handled here without a library call, so it maps the same even when the locale is
  // missing.
  if (ch < 0x80) {
    return ch >= U'A' && ch <= U'Z' ? ch + 0x20 : ch;
  }
  // These values never reach the platform call.
  if (IsSurrogate(ch) || ch > 0x10FFFF) {
    return ch;
  }
  return MapLower(ch);
}

char32_t SimpleUpper(char32_t ch) noexcept {
  if (ch < 0x80) {
    return ch >= U'a' && ch <= U'z' ? ch - 0x20 : ch;
  }
  if (IsSurrogate(ch) || ch > 0x10FFFF) {
    return ch;
  }
  return MapUpper(ch);
}

} // namespace velmora
