/*
 * Maps a path to a media type by the extension of its last segment, using a table sorted by
 * extension. The table is searched with a binary search after the extension's letters are lowered.
 * KnownContentType answers only from the table. ContentTypeForPath uses the table first and
 * otherwise calls the caller's guess function; without one it returns an empty string.
 */
#include "site/ContentTypes.h"

#include <algorithm>
#include <array>

#include "util/Ascii.h"

namespace velmora {

namespace {

struct TContentType {
  std::string_view Extension;
  std::string_view Type;
};

// Sorted by extension, for the binary search below.
constexpr std::array ContentTypes = std::to_array<TContentType>({
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"vtt", "text/vtt"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "application/xml"},
    {"xsl", "application/xml"},
    {"zip", "application/zip"},
});

// Checked when compiling, so an entry added out of order breaks the build instead of making
// lower_bound miss entries.
static_assert(std::is_sorted(ContentTypes.begin(), ContentTypes.end(),
                             [](const TContentType &a, const TContentType &b) { return a.Extension < b.Extension; }));

// The extension of the last segment, without its dot; empty when it has none.
std::string_view ExtensionOf(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last segment counts, so "a.b/file" has no extension. "x.tar.gz" gives "gz", and a
  // name ending in a dot gives an empty view.
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

} // namespace

std::string_view KnownContentType(std::string_view path) noexcept {
  const std::string_view extension = ExtensionOf(path);
  // Longer than any extension in the table: no need to look.
  constexpr std::size_t MaxExtension = 16;
  // The limit also keeps the copy below within the 16-byte buffer lower.
  if (extension.empty() || extension.size() > MaxExtension) {
    return {};
  }
  char lower[MaxExtension];
  // The table's extensions are all lowercase, so the extension is lowered before the search.
  std::transform(extension.begin(), extension.end(), lower, [](char c) { return AsciiLower(c); });
  const std::string_view key(lower, extension.size());
  const auto found = std::lower_bound(ContentTypes.begin(), ContentTypes.end(), key,
                                      [](const TContentType &type, std::string_view k) { return type.Extension < k; });
  // lower_bound stops at the first entry not less than the key, which is a match only when equal.
  // For example, "jsx" lands on "m4a" and the result is empty.
  return found != ContentTypes.end() && found->Extension == key ? found->Type : std::string_view();
}

std::string ContentTypeForPath(std::string_view path, const TContentTypeGuess &guess) {
  if (const std::string_view known = KnownContentType(path); !known.empty()) {
    return std::string(known);
  }
  // An unknown extension with no guess function gives an empty string.
  return guess ? guess(path) : std::string();
}

} // namespace velmora
