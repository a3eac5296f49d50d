#pragma once

// The content type a web server sends for a file, chosen by the extension of
// its path. The table covers what sites are made of; the platform may add a
// guess of its own for extensions outside it.

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// The content type for the extension of path's last segment (letters in any
// case), or an empty view for an extension not in the table. Text types carry
// no charset: pages say theirs in their own markup, as files from a server
// without configuration do.
[[nodiscard]] std::string_view KnownContentType(std::string_view path) noexcept;

// A platform's guess for a path the table does not know: a content type, or
// the empty string for none.
using TContentTypeGuess = std::function<std::string(std::string_view path)>;

// KnownContentType, then guess (when given) for extensions outside the table;
// empty when neither knows the path, and the browser judges the bytes.
[[nodiscard]] std::string ContentTypeForPath(std::string_view path, const TContentTypeGuess &guess = {});

} // namespace velmora
