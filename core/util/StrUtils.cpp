#include "util/StrUtils.h"

#include "util/Ascii.h"

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>

#include "util/WinText.h"
#else
#include <langinfo.h>
#include <locale.h>
#include <sys/random.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

#include "util/SysExceptions.h"
#include "util/Unicode.h"

namespace velmora {

namespace {

constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char UpperHex[] = "0123456789ABCDEF";

// Fills buffer from the kernel's secure random source. The names made from it
// become temporary file names, so they must not be guessable.
#ifdef _WIN32
void FillSecureRandom(std::span<unsigned char> buffer) {
  while (!buffer.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(buffer.size(), 1u << 20));
    const NTSTATUS status = BCryptGenRandom(nullptr, buffer.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      throw EInOutError("The system's random source failed", static_cast<int>(status));
    }
    buffer = buffer.subspan(chunk);
  }
}
#else
void FillSecureRandom(std::span<unsigned char> buffer) {
  while (!buffer.empty()) {
    const ssize_t got = getrandom(buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw EInOutError("The system's random source failed", errno);
    }
    buffer = buffer.subspan(static_cast<std::size_t>(got));
  }
}
#endif

bool IsUnreserved(char32_t ch) noexcept {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
         ch == '_';
}

void AppendEscapedUnit(std::string &out, char32_t unit) {
  out.push_back('%');
  const int digits = unit > 0xFF ? 4 : 2;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(UpperHex[(unit >> shift) & 0xF]);
  }
}

// The whole part and the hundredths of bytes / unit, the hundredths rounded
// half up; computed on integers so no size loses precision.
std::string FormatUnits(std::int64_t bytes, std::int64_t unit, std::string_view separator, std::string_view suffix) {
  std::int64_t whole = bytes / unit;
  std::int64_t hundredths = ((bytes % unit) * 100 + unit / 2) / unit;
  if (hundredths == 100) {
    ++whole;
    hundredths = 0;
  }
  std::string out = std::to_string(whole);
  if (hundredths != 0) {
    out.append(separator);
    out.push_back(static_cast<char>('0' + hundredths / 10));
    if (hundredths % 10 != 0) {
      out.push_back(static_cast<char>('0' + hundredths % 10));
    }
  }
  out.append(suffix);
  return out;
}

} // namespace

std::string TStrUtils::UrlDecode(std::string_view str) {
  std::string input(str);
  std::replace(input.begin(), input.end(), '+', ' ');
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    if (input[i] != '%') {
      out.push_back(input[i]);
      ++i;
      continue;
    }
    // Up to two characters after "%"; a byte of a multi-byte character is no
    // hexadecimal digit, so looking at bytes reads the same as at characters.
    std::size_t digits = 0;
    char32_t value = 0;
    while (digits < 2 && i + 1 + digits < input.size()) {
      const int digit = AsciiHexValue(input[i + 1 + digits]);
      if (digit < 0) {
        return {};
      }
      value = value * 16 + static_cast<char32_t>(digit);
      ++digits;
    }
    if (digits == 0) {
      return {};
    }
    AppendUtf8(out, value);
    i += 1 + digits;
  }
  return out;
}

std::string TStrUtils::RemoveSideSlashes(std::string_view str) {
  const auto first = str.find_first_not_of('/');
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = str.find_last_not_of('/');
  return std::string(str.substr(first, last - first + 1));
}

std::string TStrUtils::RemoveQueryFromUri(std::string_view uri) {
  uri = uri.substr(0, uri.find('?'));
  uri = uri.substr(0, uri.find('#'));
  return std::string(uri);
}

TArrayStrings TStrUtils::ExplodeStrings(std::string_view separator, std::string_view str) {
  TArrayStrings result;
  if (!separator.empty()) {
    for (auto found = str.find(separator); found != std::string_view::npos; found = str.find(separator)) {
      result.emplace_back(str.substr(0, found));
      str.remove_prefix(found + separator.size());
    }
  }
  result.emplace_back(str);
  return result;
}

std::string TStrUtils::RandomString(std::int32_t strLen) {
  std::string out;
  if (strLen < 1) {
    return out;
  }
  out.reserve(static_cast<std::size_t>(strLen));
  // Only bytes below 4 * 52 = 208 are used, so each letter is equally likely.
  constexpr unsigned Limit = 4 * Letters.size();
  std::array<unsigned char, 64> pool{};
  while (out.size() < static_cast<std::size_t>(strLen)) {
    FillSecureRandom(pool);
    for (const unsigned char byte : pool) {
      if (byte < Limit && out.size() < static_cast<std::size_t>(strLen)) {
        out.push_back(Letters[byte % Letters.size()]);
      }
    }
  }
  return out;
}

std::string TStrUtils::UrlEncode(std::string_view str) {
  std::string out;
  out.reserve(str.size() * 3);
  std::size_t pos = 0;
  while (pos < str.size()) {
    const char32_t ch = NextUtf8Char(str, pos);
    if (IsUnreserved(ch)) {
      out.push_back(static_cast<char>(ch));
    } else if (ch < 0x10000) {
      AppendEscapedUnit(out, ch);
    } else {
      AppendEscapedUnit(out, 0xD800 + ((ch - 0x10000) >> 10));
      AppendEscapedUnit(out, 0xDC00 + ((ch - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string TStrUtils::ImplodeStrings(std::string_view separator, const TArrayStrings &aArray) {
  std::string out;
  for (std::size_t i = 0; i < aArray.size(); ++i) {
    if (i != 0) {
      out.append(separator);
    }
    out.append(aArray[i]);
  }
  return out;
}

std::string TStrUtils::RepeatString(std::string_view str, std::uint32_t count) {
  std::string out;
  out.reserve(str.size() * count);
  for (std::uint32_t i = 0; i < count; ++i) {
    out.append(str);
  }
  return out;
}

std::string TStrUtils::GetGUID() {
  std::array<unsigned char, 16> bytes{};
  FillSecureRandom(bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4: random
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // variant of RFC 4122
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(UpperHex[bytes[i] >> 4]);
    out.push_back(UpperHex[bytes[i] & 0xF]);
  }
  return out;
}

std::string TStrUtils::FormatByteSize(std::int64_t bytes) {
  return FormatByteSize(bytes, LocaleDecimalSeparator());
}

std::string TStrUtils::FormatByteSize(std::int64_t bytes, std::string_view decimalSeparator) {
  constexpr std::int64_t KB = 1024;
  constexpr std::int64_t MB = KB * 1024;
  constexpr std::int64_t GB = MB * 1024;
  if (bytes > GB) {
    return FormatUnits(bytes, GB, decimalSeparator, " GB");
  }
  if (bytes > MB) {
    return FormatUnits(bytes, MB, decimalSeparator, " MB");
  }
  if (bytes > KB) {
    return FormatUnits(bytes, KB, decimalSeparator, " KB");
  }
  return std::to_string(bytes) + " bytes";
}

#ifdef _WIN32
std::string TStrUtils::LocaleDecimalSeparator() {
  // The user's own setting, as the system's number formatting uses it.
  wchar_t separator[8] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) <= 1) {
    return ".";
  }
  return WideToUtf8(separator);
}
#else
std::string TStrUtils::LocaleDecimalSeparator() {
  // A locale object of its own, made from the environment as setlocale(LC_ALL,
  // "") would make it, so the answer does not depend on whether (or to what)
  // the program has set its global locale.
  struct TLocaleFree {
    void operator()(locale_t locale) const noexcept { freelocale(locale); }
  };
  const std::unique_ptr<std::remove_pointer_t<locale_t>, TLocaleFree> locale(
      newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr)));
  if (!locale) {
    return ".";
  }
  // In a locale of a legacy character set the separator is in that set.
  const char *separator = nl_langinfo_l(RADIXCHAR, locale.get());
  if (separator == nullptr || *separator == '\0' || !IsStrictUtf8(separator)) {
    return ".";
  }
  return separator;
}
#endif

namespace {

constexpr TColor SystemColorFlag = 0x80000000u;

// The system's default colours by index, as 0xRRGGBB for reading.
constexpr std::uint32_t DefaultSystemColors[] = {
    0xC8C8C8, // 0 scroll bar
    0x000000, // 1 desktop
    0x99B4D1, // 2 active caption
    0xBFCDDB, // 3 inactive caption
    0xF0F0F0, // 4 menu
    0xFFFFFF, // 5 window
    0x646464, // 6 window frame
    0x000000, // 7 menu text
    0x000000, // 8 window text
    0x000000, // 9 caption text
    0xB4B4B4, // 10 active border
    0xF4F7FC, // 11 inactive border
    0xABABAB, // 12 application workspace
    0x0078D7, // 13 selection
    0xFFFFFF, // 14 selected text
    0xF0F0F0, // 15 button face
    0xA0A0A0, // 16 button shadow
    0x6D6D6D, // 17 disabled text
    0x000000, // 18 button text
    0x000000, // 19 inactive caption text
    0xFFFFFF, // 20 button highlight
    0x696969, // 21 dark 3-D shadow
    0xE3E3E3, // 22 3-D light
    0x000000, // 23 tooltip text
    0xFFFFE1, // 24 tooltip background
    0x000000, // 25 (none)
    0x0066CC, // 26 hot-tracked item
    0xB9D1EA, // 27 active caption gradient
    0xD7E4F2, // 28 inactive caption gradient
    0x3399FF, // 29 highlighted menu item
    0xF0F0F0, // 30 menu bar
};

std::atomic<TSystemColorResolver> SystemColorResolver{nullptr};

} // namespace

TColor TStrUtils::DefaultSystemColor(std::uint8_t index) noexcept {
  if (index >= std::size(DefaultSystemColors)) {
    return 0;
  }
  const std::uint32_t rgb = DefaultSystemColors[index];
  return ((rgb >> 16) & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16);
}

void TStrUtils::SetSystemColorResolver(TSystemColorResolver resolver) noexcept {
  SystemColorResolver.store(resolver);
}

TColor TStrUtils::ColorToRGB(TColor color) {
  if ((color & SystemColorFlag) == 0) {
    return color;
  }
  const auto index = static_cast<std::uint8_t>(color & 0xFFu);
  const TSystemColorResolver resolver = SystemColorResolver.load();
  return (resolver != nullptr ? resolver(index) : DefaultSystemColor(index)) & 0xFFFFFFu;
}

std::string TStrUtils::ColorToWebRGB(TColor ColorToConvert, bool IncludePrefixChar) {
  const TColor rgb = ColorToRGB(ColorToConvert);
  std::string out = IncludePrefixChar ? "#" : "";
  for (int shift = 0; shift <= 16; shift += 8) {
    const unsigned channel = (rgb >> shift) & 0xFFu;
    out.push_back(UpperHex[channel >> 4]);
    out.push_back(UpperHex[channel & 0xF]);
  }
  return out;
}

TColor TStrUtils::GetInvertedColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  TColor result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const TColor channel = (((rgb >> shift) & 0xFFu) + 128u) & 0xFFu;
    result |= channel << shift;
  }
  return result;
}

} // namespace velmora
