#pragma once

// What travels between a page's window.external and the host. The page asks
// with a URL of the host scheme and reads a JSON answer; the browser control
// decodes the URL here and encodes the answer here.
//
// Requests, the part of the URL after "<scheme>://bridge":
//   /name?N          resolves a name. N is the name, percent-encoded as UTF-8.
//   /call?ID&ARGS    calls a function. ID is a decimal dispatch ID, ARGS the
//                    percent-encoded JSON array of the arguments in the order
//                    the script wrote them; its elements are strings, numbers,
//                    true, false, null, and {} for an argument written as
//                    undefined. A whole number that fits 32 bits arrives as an
//                    integer, any other number as a double.
//   /close           the page's top-level window closes itself.
// Answers, JSON objects:
//   {"id":N,"args":B} to a name: the dispatch ID (-1 for an unknown name) and
//                    whether the function looks at its arguments.
//   {}               nothing was written (the script sees undefined); to
//                    /close: the host closes the window.
//   {"native":true}  to /close: the page closes its window itself (WebKit
//                    lets it: a script opened the window).
//   {"value":V}      the result: a string, a number, true, false or null.
//   {"error":"M"}    the host raised an error with message M; the page raises
//                    it as a script error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Variant.h"

namespace velmora::bridge {

enum class THostRequestKind { Invalid, Name, Call, Close };

struct THostRequest {
  THostRequestKind Kind = THostRequestKind::Invalid;
  std::string Name;                // Name
  std::int32_t FuncID = 0;         // Call
  std::vector<TVariant> Arguments; // Call, in script order
};

// Reads the path and query of a request ("/call?7&%5B%5D"). Anything that is
// not one of the forms above is Invalid.
[[nodiscard]] THostRequest ParseHostRequest(std::string_view pathAndQuery);

// Decodes %XX escapes to bytes; "+" stays "+". Nothing for a broken escape.
[[nodiscard]] std::optional<std::string> PercentDecode(std::string_view text);
// A JSON array of arguments as described above; nothing when it is not one.
[[nodiscard]] std::optional<std::vector<TVariant>> DecodeArguments(std::string_view json);

[[nodiscard]] std::string EncodeNameAnswer(std::int32_t id, bool readsArguments);
// {} for an empty result, otherwise {"value":...}.
[[nodiscard]] std::string EncodeCallAnswer(const TVariant &result);
[[nodiscard]] std::string EncodeErrorAnswer(std::string_view message);
// text as a JSON string literal, quotes included.
[[nodiscard]] std::string JsonQuote(std::string_view text);

} // namespace velmora::bridge
