/*
 * Converts TVariant values the way a script engine would. Strings come out as JavaScript number
 * text through FormatJsNumber, and 32-bit integers through ECMAScript ToInt32, with strings first
 * read by ParseNumber. VType maps the index of the held alternative to a TVarType, and every As*
 * conversion switches on that. The alternative order in FValue and the case numbers in VType must
 * therefore agree. FromScriptOrder reverses arguments into the last-first order that rgvarg is
 * read in.
 */
#include "bridge/Variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace velmora::bridge {

namespace {

// ECMAScript ToInt32: towards zero, then modulo 2^32 into the signed range.
std::int32_t ToInt32(double value) noexcept {
  // NaN and both infinities give 0.
  if (!std::isfinite(value)) {
    return 0;
  }
  const double truncated = std::trunc(value);
  // fmod keeps the sign of the dividend, so a negative remainder is shifted up by 2^32. For
  // example, 4294967297.9 truncates to 4294967297 and wraps to 1, while -1.5 gives -1, then
  // 4294967295, which is 0xFFFFFFFF and so -1.
  const double wrapped = std::fmod(truncated, 4294967296.0); // exact for doubles
  auto bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
  return static_cast<std::int32_t>(bits);
}

bool IsBlank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A string read as a number: decimal text (sign, digits, fraction, exponent)
// or 0x-hexadecimal digits, blanks around allowed; blank text is 0; anything
// else is NaN.
double ParseNumber(std::string_view text) noexcept {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (text.empty()) {
    return 0;
  }
  // Hex takes no sign and needs at least one digit: "0x1F" gives 31. "0x" alone takes the decimal
  // path, which stops at the x and gives NaN.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    double value = 0;
    for (const char c : text.substr(2)) {
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return nan;
      }
      value = value * 16 + digit;
    }
    return value;
  }
  bool negative = false;
  // The sign is stripped here and applied at the end, so from_chars sees unsigned text. "+5" gives
  // 5, while "--5" fails the digit check and gives NaN.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars would also take "inf" and "nan", which are no numbers here.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
    return nan;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // A partial parse such as "12px" or "1 2" gives NaN.
  if (end != text.data() + text.size()) {
    return nan;
  }
  if (ec == std::errc::result_out_of_range) {
    // Too large gives an infinity, too small a zero; both end as 0.
    return 0;
  }
  if (ec != std::errc{}) {
    return nan;
  }
  return negative ? -value : value;
}

} // namespace

TVarType TVariant::VType() const noexcept {
  switch (FValue.index()) {
  // Only indexes 1 to 5 name a type; index 0 and anything else read as varEmpty.
  case 1:
    return TVarType::varNull;
  case 2:
    return TVarType::varInteger;
  case 3:
    return TVarType::varDouble;
  case 4:
    return TVarType::varOleStr;
  case 5:
    return TVarType::varBoolean;
  default:
    return TVarType::varEmpty;
  }
}

// Empty and null both give "". Doubles use JavaScript text, so 1.5 gives "1.5" and 1e21 gives
// "1e+21".
std::string TVariant::AsString() const {
  switch (VType()) {
  case TVarType::varInteger:
    return std::to_string(IntegerValue());
  case TVarType::varDouble:
    return FormatJsNumber(DoubleValue());
  case TVarType::varOleStr:
    return StringValue();
  case TVarType::varBoolean:
    return BooleanValue() ? "true" : "false";
  case TVarType::varEmpty:
  case TVarType::varNull:
    break;
  }
  return {};
}

std::int32_t TVariant::AsInteger() const {
  switch (VType()) {
  case TVarType::varInteger:
    return IntegerValue();
  case TVarType::varDouble:
    return ToInt32(DoubleValue());
  case TVarType::varOleStr:
    return ToInt32(ParseNumber(StringValue()));
  case TVarType::varBoolean:
    return BooleanValue() ? 1 : 0;
  case TVarType::varEmpty:
  case TVarType::varNull:
    break;
  }
  return 0;
}

// Wraps to the low 16 bits as a signed value: 40000 becomes -25536 and 65537 becomes 1.
std::int16_t TVariant::AsSmallInt() const {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(AsInteger()) & 0xFFFFU));
}

std::string FormatJsNumber(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-Infinity" : "Infinity";
  }
  if (value == 0) {
    return "0"; // also for -0
  }
  if (value < 0) {
    return "-" + FormatJsNumber(-value);
  }
  // Shortest round-trip digits in exponent form: d[.ddd]e(+|-)x.
  char buffer[64];
  // to_chars without a precision writes the shortest digits that read back to the same double; for
  // example 123.456 gives "1.23456e+02".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') {
      digits += c;
    }
  }
  // atoi reads the exponent text "+02" as 2.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1; // the value is 0.digits * 10^n
  // For 123.456, digits is 123456, k is 6 and n is 3, so the second branch gives "123.456". For
  // 1e20, k is 1 and n is 21, which gives "1" followed by 20 zeros. For 0.000001, n is -5, which
  // gives "0.000001".
  if (k <= n && n <= 21) {
    return digits + std::string(static_cast<std::size_t>(n - k), '0');
  }
  if (0 < n && n <= 21) {
    return digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
  }
  if (-6 < n && n <= 0) {
    return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  }
  // Exponent form for the remaining values: 1e21 has n 22 and gives "1e+21", and 1.5e-7 has n -6
  // and gives "1.5e-7".
  std::string out = digits.substr(0, 1);
  if (k > 1) {
    out += "." + digits.substr(1);
  }
  out += n - 1 < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(n - 1));
  return out;
}

TDispParams TDispParams::FromScriptOrder(std::vector<TVariant> arguments) {
  // Script order [a, b] becomes rgvarg [b, a], so rgvarg[0] is the last argument the script wrote.
  std::reverse(arguments.begin(), arguments.end());
  return TDispParams{std::move(arguments)};
}

} // namespace velmora::bridge
