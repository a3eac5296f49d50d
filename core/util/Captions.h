#pragma once

// Window captions come from the configuration, which an author may fill with
// anything. A caption travels to the window system as a window property, and
// one of some megabytes is refused there (the X server ends the connection),
// so every caption is cut to a length that a title bar can show anyway.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// The most characters (code points) a caption keeps.
inline constexpr std::size_t MaxCaptionChars = 1024;

// caption itself when it has at most maxChars characters; otherwise its
// first maxChars - 1 characters, cut between two characters, followed by
// "…" (maxChars characters in all). Bytes that start no valid UTF-8 sequence
// count as one character each and are never split further.
[[nodiscard]] std::string CutCaption(std::string_view caption, std::size_t maxChars = MaxCaptionChars);

} // namespace velmora
