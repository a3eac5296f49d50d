/*
 * Turns bridge request URLs into typed requests, and host results into JSON answer text.
 * ParseHostRequest splits the path from the query and runs PercentDecode on the query parts. For a
 * call, it hands the decoded text to DecodeArguments, whose TJsonReader walks the text once with a
 * single cursor and builds TVariant values. The Encode functions go the other way: they build each
 * answer object by string concatenation and quote text through JsonQuote. A parse failure anywhere
 * leaves the request Invalid instead of throwing.
 */
#include "bridge/BridgeWire.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "util/Ascii.h"

namespace velmora::bridge {

namespace {

// Appends cp as one to four UTF-8 bytes, chosen by its range; for example 0xE9 is below 0x800 and
// becomes 0xC3 0xA9. ReadString maps lone surrogates to U+FFFD before calling this, so none arrive
// from there.
void AppendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A reader of the JSON subset that DecodeArguments accepts (RFC 8259 values
// without nested arrays; an object only as {}).
class TJsonReader {
public:
  // The reader keeps only a view, so the text must outlive it. FPos starts at 0 and moves forward,
  // except for one rewind in ReadString.
  explicit TJsonReader(std::string_view text) : FText(text) {}

  // Accepts exactly one array that covers the whole text, with blanks allowed around tokens. "[]"
  // gives an empty vector, and "[1,]" fails because ReadValue meets ']'.
  std::optional<std::vector<TVariant>> ReadArray() {
    std::vector<TVariant> values;
    SkipBlanks();
    if (!Take('[')) {
      return std::nullopt;
    }
    SkipBlanks();
    if (!Take(']')) {
      for (;;) {
        auto value = ReadValue();
        if (!value) {
          return std::nullopt;
        }
        values.push_back(std::move(*value));
        SkipBlanks();
        if (Take(']')) {
          break;
        }
        if (!Take(',')) {
          return std::nullopt;
        }
      }
    }
    SkipBlanks();
    // Leftover text after the closing bracket fails the whole array, so "[1] x" gives nothing.
    if (FPos != FText.size()) {
      return std::nullopt;
    }
    return values;
  }

private:
  void SkipBlanks() noexcept {
    while (FPos < FText.size() &&
           (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\n' || FText[FPos] == '\r')) {
      ++FPos;
    }
  }
  bool Take(char c) noexcept {
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  // substr clamps at the end of the text, so a tail shorter than word simply compares unequal.
  bool TakeWord(std::string_view word) noexcept {
    if (FText.substr(FPos, word.size()) == word) {
      FPos += word.size();
      return true;
    }
    return false;
  }

  // Dispatches on the first character. Anything that is not a string, {} or one of the three words
  // is tried as a number, so an unexpected character fails in ReadNumber. A word is matched only
  // as a prefix: for "trueX" the array level rejects the X.
  std::optional<TVariant> ReadValue() {
    SkipBlanks();
    if (FPos >= FText.size()) {
      return std::nullopt;
    }
    const char c = FText[FPos];
    if (c == '"') {
      auto text = ReadString();
      if (!text) {
        return std::nullopt;
      }
      return TVariant::FromString(std::move(*text));
    }
    // Only the empty object is accepted. It yields the default TVariant, which the page sends for
    // an argument written as undefined.
    if (c == '{') {
      ++FPos;
      SkipBlanks();
      if (!Take('}')) {
        return std::nullopt;
      }
      return TVariant();
    }
    if (TakeWord("true")) {
      return TVariant::FromBoolean(true);
    }
    if (TakeWord("false")) {
      return TVariant::FromBoolean(false);
    }
    if (TakeWord("null")) {
      return TVariant::Null();
    }
    return ReadNumber();
  }

  // Reads exactly four hex digits into one code unit; for example "00e9" gives 0xE9. Fewer than
  // four characters left, or a non-hex digit, fails.
  std::optional<std::uint32_t> ReadHex4() noexcept {
    if (FText.size() - FPos < 4) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = AsciiHexValue(FText[FPos++]);
      if (digit < 0) {
        return std::nullopt;
      }
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  std::optional<std::string> ReadString() {
    // ReadValue has already checked that this character is the quote.
    ++FPos; // the opening quote
    std::string out;
    while (FPos < FText.size()) {
      const char c = FText[FPos++];
      if (c == '"') {
        return out;
      }
      // Raw control bytes below 0x20 are refused. Bytes of 0x80 and above fall through to the
      // copy, so UTF-8 text passes unchanged.
      if (static_cast<unsigned char>(c) < 0x20) {
        return std::nullopt;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (FPos >= FText.size()) {
        return std::nullopt;
      }
      switch (FText[FPos++]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto unit = ReadHex4();
        if (!unit) {
          return std::nullopt;
        }
        char32_t cp = *unit;
        if (cp >= 0xD800 && cp <= 0xDBFF && FText.substr(FPos, 2) == "\\u") {
          const std::size_t mark = FPos;
          FPos += 2;
          auto low = ReadHex4();
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          } else {
            FPos = mark; // read the next escape on its own
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          cp = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Follows the JSON number grammar: an optional minus, then digits with no leading zero unless
  // the digit is a single 0, an optional fraction and an optional signed exponent. "01", "1." and
  // "1e" all fail.
  std::optional<TVariant> ReadNumber() {
    const std::size_t start = FPos;
    Take('-');
    auto digits = [this] {
      const std::size_t from = FPos;
      while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
        ++FPos;
      }
      return FPos - from;
    };
    const std::size_t intStart = FPos;
    const std::size_t intDigits = digits();
    if (intDigits == 0 || (intDigits > 1 && FText[intStart] == '0')) {
      return std::nullopt;
    }
    bool whole = true;
    if (Take('.')) {
      whole = false;
      if (digits() == 0) {
        return std::nullopt;
      }
    }
    if (Take('e') || Take('E')) {
      whole = false;
      if (!Take('+')) {
        Take('-');
      }
      if (digits() == 0) {
        return std::nullopt;
      }
    }
    const std::string_view text = FText.substr(start, FPos - start);
    // Only text without fraction or exponent is tried as int32. "42" becomes an integer,
    // "2147483648" overflows from_chars and falls through to a double, and "1.0" stays a double.
    // "-0" is kept out so that its sign survives as a double.
    if (whole) {
      std::int32_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc{} && end == text.data() + text.size() && text != "-0") {
        return TVariant::FromInteger(value);
      }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond the double range is refused: JSON.stringify never
    // writes one.
    if (ec != std::errc{} || end != text.data() + text.size()) {
      return std::nullopt;
    }
    return TVariant::FromDouble(value);
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

// The whole text must be an int32 in decimal. "-3" passes, while "+7", " 7", "7x", empty text and
// out-of-range values fail.
std::optional<std::int32_t> ParseDecimal(std::string_view text) noexcept {
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

} // namespace

// Each %XX becomes one byte and every other character is copied as it is; for example "%5B%5D"
// gives "[]". The decoded bytes are not checked as UTF-8.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Needs two characters after the '%'. For "%41", i is 0 and the size is 3, so 2 < 3 passes;
    // "%4" fails.
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = AsciiHexValue(text[i + 1]);
    const int low = AsciiHexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<std::vector<TVariant>> DecodeArguments(std::string_view json) {
  return TJsonReader(json).ReadArray();
}

// For example, "/close?" is Invalid because close takes no query. "/name?" is a Name request with
// an empty name, and "/call?7&%5B%5D" is a Call to ID 7 with no arguments.
THostRequest ParseHostRequest(std::string_view pathAndQuery) {
  THostRequest request;
  const std::size_t mark = pathAndQuery.find('?');
  const std::string_view path = pathAndQuery.substr(0, mark);
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : pathAndQuery.substr(mark + 1);
  const bool hasQuery = mark != std::string_view::npos;
  if (path == "/close" && !hasQuery) {
    request.Kind = THostRequestKind::Close;
  } else if (path == "/name" && hasQuery) {
    auto name = PercentDecode(query);
    if (name) {
      request.Kind = THostRequestKind::Name;
      request.Name = std::move(*name);
    }
  } else if (path == "/call" && hasQuery) {
    // The split is at the first '&'. The ID is before it and the arguments after it, so any later
    // '&' stays in the arguments part; without an '&' the request stays Invalid.
    const std::size_t amp = query.find('&');
    if (amp != std::string_view::npos) {
      auto id = ParseDecimal(query.substr(0, amp));
      auto json = PercentDecode(query.substr(amp + 1));
      auto arguments = json ? DecodeArguments(*json) : std::nullopt;
      if (id && arguments) {
        request.Kind = THostRequestKind::Call;
        request.FuncID = *id;
        request.Arguments = std::move(*arguments);
      }
    }
  }
  return request;
}

std::string JsonQuote(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        out += "\\u00";
        out += hex[(c >> 4) & 0xF];
        out += hex[c & 0xF];
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return out;
}

// For example, (3, true) gives {"id":3,"args":true}.
std::string EncodeNameAnswer(std::int32_t id, bool readsArguments) {
  return "{\"id\":" + std::to_string(id) + ",\"args\":" + (readsArguments ? "true" : "false") + "}";
}

// An empty result gives {}, so the script sees undefined. NaN and the infinities become null, as
// JSON.stringify writes them. Finite doubles go through FormatJsNumber, so the page reads the same
// text a script would print.
std::string EncodeCallAnswer(const TVariant &result) {
  std::string value;
  switch (result.VType()) {
  case TVarType::varEmpty:
    return "{}";
  case TVarType::varNull:
    value = "null";
    break;
  case TVarType::varInteger:
    value = std::to_string(result.IntegerValue());
    break;
  case TVarType::varDouble:
    value = std::isfinite(result.DoubleValue()) ? FormatJsNumber(result.DoubleValue()) : "null";
    break;
  case TVarType::varOleStr:
    value = JsonQuote(result.StringValue());
    break;
  case TVarType::varBoolean:
    value = result.BooleanValue() ? "true" : "false";
    break;
  }
  return "{\"value\":" + value + "}";
}

// For example, the message a"b gives {"error":"a\"b"}.
std::string EncodeErrorAnswer(std::string_view message) {
  return "{\"error\":" + JsonQuote(message) + "}";
}

} // namespace velmora::bridge
