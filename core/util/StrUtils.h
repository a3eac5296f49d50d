#pragma once

// String utilities shared by request resolution and the file actions.
//
// Strings are UTF-8, but every rule counts characters the way the original
// UTF-16 strings did: a percent escape decodes to one character U+0000-U+00FF,
// and UrlEncode writes one escape per UTF-16 code unit.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

using TArrayStrings = std::vector<std::string>;

// 0x00BBGGRR: red in the lowest byte. A value with the highest bit set names
// a system colour by its index in the lowest byte (5 the window background,
// 15 the button face, 13 the selection, ...), whatever the bits between.
using TColor = std::uint32_t;

// The current RGB value (0x00BBGGRR) of the system colour of an index; 0 for
// an index that names none.
using TSystemColorResolver = TColor (*)(std::uint8_t index);

class TStrUtils {
public:
  TStrUtils() = delete;

  // "+" becomes a space, then every "%" with the one or two hexadecimal digits
  // after it becomes one character U+0000-U+00FF. A "%" not followed by at
  // least one hexadecimal digit (only hexadecimal digits among the next two
  // characters) makes the whole result empty.
  [[nodiscard]] static std::string UrlDecode(std::string_view str);
  // Removes every "/" at the start, then every "/" at the end.
  [[nodiscard]] static std::string RemoveSideSlashes(std::string_view str);
  // Cuts the string at its first "?", then what remains at its first "#".
  [[nodiscard]] static std::string RemoveQueryFromUri(std::string_view uri);
  // Splits str at every occurrence of separator; empty elements are kept and an
  // empty separator gives the whole string as the single element.
  [[nodiscard]] static TArrayStrings ExplodeStrings(std::string_view separator, std::string_view str);
  // strLen letters drawn uniformly from a-z and A-Z with the system's secure
  // random source; a length below 1 gives the empty string.
  [[nodiscard]] static std::string RandomString(std::int32_t strLen);
  // Keeps "-", ".", "0"-"9", "A"-"Z", "_", "a"-"z"; every other UTF-16 code unit
  // becomes "%" and upper-case hexadecimal: two digits up to 0xFF, four above.
  [[nodiscard]] static std::string UrlEncode(std::string_view str);
  [[nodiscard]] static std::string ImplodeStrings(std::string_view separator, const TArrayStrings &aArray);
  [[nodiscard]] static std::string RepeatString(std::string_view str, std::uint32_t count);
  // A new random (version 4) GUID: 36 characters, upper-case, 8-4-4-4-12.
  [[nodiscard]] static std::string GetGUID();
  // "1.5 KB", "1024 bytes": GB, MB and KB above 2^30, 2^20 and 2^10 bytes, at
  // most two decimals (rounded half up), no trailing zeros, no thousands
  // separator, and the decimal separator of the locale the program runs
  // under ("1,5 KB" under de_DE).
  [[nodiscard]] static std::string FormatByteSize(std::int64_t bytes);
  // The same with the given decimal separator.
  [[nodiscard]] static std::string FormatByteSize(std::int64_t bytes, std::string_view decimalSeparator);
  // The decimal separator of the numeric locale that the environment names
  // (LC_ALL, then LC_NUMERIC, then LANG), whatever the process has set with
  // setlocale; "." when that locale is not installed or its separator is not
  // UTF-8 text.
  [[nodiscard]] static std::string LocaleDecimalSeparator();
  // The colour as RGB: a system colour resolved to its current value, any
  // other value as it is.
  [[nodiscard]] static TColor ColorToRGB(TColor color);
  // The resolver of system colours. The desktop layer installs one that
  // reads the style in force; without one (or with nullptr) the system's
  // default colours are used (DefaultSystemColor).
  static void SetSystemColorResolver(TSystemColorResolver resolver) noexcept;
  // The system's default value of a system colour; 0 for an index that
  // names none.
  [[nodiscard]] static TColor DefaultSystemColor(std::uint8_t index) noexcept;
  // "#RRGGBB" (or "RRGGBB"), upper-case, of the colour resolved to RGB.
  [[nodiscard]] static std::string ColorToWebRGB(TColor ColorToConvert, bool IncludePrefixChar);
  // The colour resolved to RGB with 128 added to each channel, modulo 256
  // per channel.
  [[nodiscard]] static TColor GetInvertedColor(TColor color);
};

} // namespace velmora
