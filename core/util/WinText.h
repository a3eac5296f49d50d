#pragma once

// Conversions between the core's UTF-8 strings and the UTF-16 of the Windows
// API, for paths and system texts. Windows builds only.

#ifdef _WIN32

#include <string>
#include <string_view>

namespace velmora {

// Invalid UTF-8 becomes U+FFFD, as the system converts it.
std::wstring Utf8ToWide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

} // namespace velmora

#endif
