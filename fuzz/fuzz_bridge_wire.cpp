// Arbitrary request URLs of the script bridge's host scheme (a page controls
// them completely), with the invariants of what is decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/BridgeWire.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace velmora::bridge;
  const std::string_view input(reinterpret_cast<const char *>(data), size);

  const THostRequest request = ParseHostRequest(input);
  if (request.Kind != THostRequestKind::Call) {
    Check(request.Arguments.empty());
  }
  // Raw JSON too, without the URL around it.
  const auto direct = DecodeArguments(input);
  for (const auto *arguments : {&request.Arguments, direct ? &*direct : nullptr}) {
    if (arguments == nullptr) {
      continue;
    }
    for (const TVariant &value : *arguments) {
      const std::string answer = EncodeCallAnswer(value);
      Check(answer.size() >= 2 && answer.front() == '{' && answer.back() == '}');
      (void)value.AsInteger();
      // A string goes back to the page and returns unchanged.
      if (value.VType() == TVarType::varOleStr) {
        const auto again = DecodeArguments("[" + JsonQuote(value.StringValue()) + "]");
        Check(again && again->size() == 1 && (*again)[0] == value);
      } else {
        const auto again = DecodeArguments("[" + value.AsString() + "]");
        Check(value.VType() == TVarType::varEmpty || value.VType() == TVarType::varNull ||
              value.VType() == TVarType::varBoolean || (again && again->size() == 1));
      }
    }
  }
  return 0;
}
