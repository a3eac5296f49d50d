#pragma once

// The values that cross the script bridge: a small variant of our own with the
// kinds a page script can pass (nothing, null, a Boolean, a number, a string)
// and the dispatch-parameter record that carries a call's arguments.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace velmora::bridge {

// The kinds, numbered as the automation variant types they stand for.
enum class TVarType : std::uint16_t {
  varEmpty = 0,   // no value: an argument written as undefined, or a result slot left alone
  varNull = 1,    // null
  varInteger = 3, // 32-bit signed integer
  varDouble = 5,  // IEEE double
  varOleStr = 8,  // string (UTF-8 here)
  varBoolean = 11,
};

// Each function takes its arguments as the type it expects, whatever they
// were written as. The conversions are those a script author would expect:
//   to text:    nothing and null give "", a Boolean "true" or "false", a
//               number the text JavaScript prints for it (1, 0.5, 1e+21).
//   to integer: nothing and null give 0, a Boolean 0 or 1, a fractional or
//               huge number is cut as JavaScript's ToInt32 does (towards
//               zero, modulo 2^32; NaN and infinities give 0), a string is
//               read as a decimal or 0x-hexadecimal number with surrounding
//               blanks and then cut the same way; text that is no number
//               gives 0.
class TVariant {
public:
  TVariant() = default;
  [[nodiscard]] static TVariant Null() { return TVariant(TNullValue{}); }
  [[nodiscard]] static TVariant FromString(std::string value) { return TVariant(std::move(value)); }
  [[nodiscard]] static TVariant FromInteger(std::int32_t value) { return TVariant(value); }
  [[nodiscard]] static TVariant FromDouble(double value) { return TVariant(value); }
  [[nodiscard]] static TVariant FromBoolean(bool value) { return TVariant(TBooleanValue{value}); }

  [[nodiscard]] TVarType VType() const noexcept;
  [[nodiscard]] bool IsEmpty() const noexcept { return VType() == TVarType::varEmpty; }
  // Holding std::monostate cannot throw; clang-tidy follows the general
  // assignment path of std::variant, whose other alternatives could.
  void Clear() noexcept { FValue = std::monostate{}; } // NOLINT(bugprone-exception-escape)

  // The value as the kind it holds; the kind must match.
  [[nodiscard]] const std::string &StringValue() const { return std::get<std::string>(FValue); }
  [[nodiscard]] std::int32_t IntegerValue() const { return std::get<std::int32_t>(FValue); }
  [[nodiscard]] double DoubleValue() const { return std::get<double>(FValue); }
  [[nodiscard]] bool BooleanValue() const { return std::get<TBooleanValue>(FValue).Value; }

  // The value converted (see above).
  [[nodiscard]] std::string AsString() const;
  [[nodiscard]] std::int32_t AsInteger() const;
  // The low 16 bits of AsInteger, signed.
  [[nodiscard]] std::int16_t AsSmallInt() const;

  friend bool operator==(const TVariant &, const TVariant &) = default;

private:
  struct TNullValue {
    friend bool operator==(TNullValue, TNullValue) = default;
  };
  struct TBooleanValue {
    bool Value;
    friend bool operator==(TBooleanValue, TBooleanValue) = default;
  };
  explicit TVariant(TNullValue value) : FValue(value) {}
  explicit TVariant(std::string value) : FValue(std::move(value)) {}
  explicit TVariant(std::int32_t value) : FValue(value) {}
  explicit TVariant(double value) : FValue(value) {}
  explicit TVariant(TBooleanValue value) : FValue(value) {}

  std::variant<std::monostate, TNullValue, std::int32_t, double, std::string, TBooleanValue> FValue;
};

// The text JavaScript's Number.prototype.toString gives for value: the
// shortest digits that read back to it, in plain notation from 1e-7 to below
// 1e21 and in exponent notation outside; "NaN", "Infinity", "-Infinity".
[[nodiscard]] std::string FormatJsNumber(double value);

// A call's arguments. rgvarg holds them in reverse order: the last argument
// the script wrote is element 0. Named arguments are not used.
struct TDispParams {
  std::vector<TVariant> rgvarg;

  [[nodiscard]] std::uint32_t cArgs() const noexcept { return static_cast<std::uint32_t>(rgvarg.size()); }
  // The record for arguments written in script order.
  [[nodiscard]] static TDispParams FromScriptOrder(std::vector<TVariant> arguments);
};

} // namespace velmora::bridge
