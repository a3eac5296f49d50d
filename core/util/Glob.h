#pragma once

// Shell-style name patterns, as the author writes them for velmora-pack build
// --exclude: "*" any run of characters, "?" one character, "[...]" one of a
// set ("[!...]" or "[^...]" none of it, "a-z" a range), "\" takes the next
// character as it is. Matching is by bytes; the same on every system.

#include <string_view>

namespace velmora {

// Whether text matches the whole pattern. With pathName, no wildcard or set
// matches "/", so "*" stays within one folder level. A malformed set (no
// closing "]") matches its "[" literally.
[[nodiscard]] bool GlobMatch(std::string_view pattern, std::string_view text, bool pathName) noexcept;

} // namespace velmora
