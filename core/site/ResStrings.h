#pragma once

// The numbered message texts of the program's string table, kept in one
// place as constants, and the "%s" formatting they are shown with.

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora {

struct TResString {
  int Id;
  std::string_view Text;
};

// Raised when a protocol component is given a name that is no identifier.
inline constexpr TResString SInvalidProtocolName{65095,
                                                 "The Internet Protocol selected is not a valid protocol identifier"};
// A packaged or local file asked for by a page script that exists nowhere.
inline constexpr TResString SFileDoesNotExist{65102, "File \"%s\" do not exists."};
// A failure raised while an entry was read and prepared for the browser.
inline constexpr TResString SFileCannotBeRead{65103, "File \"%s\" can't be read. Error message: %s."};

// The text with each "%s" replaced by the next argument, in order; a "%s"
// without an argument left stays as it is. Arguments are inserted verbatim
// (a "%s" inside one is not replaced again).
[[nodiscard]] inline std::string FormatResString(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size() + 64);
  const auto *arg = args.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

} // namespace velmora
