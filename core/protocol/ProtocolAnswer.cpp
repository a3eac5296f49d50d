/*
 * Builds a protocol answer from a body stream, a status and header fields kept in the order they
 * were added. It looks fields up by name without regard to letter case and joins them all into
 * "Name: value\r\n" lines, the text Start copies into the handler's answer headers.
 * ResolveByteRange reads a Range field against a body size, and ContentRange prints the result.
 */
#include "protocol/ProtocolAnswer.h"

#include <charconv>
#include <limits>

#include "util/Ascii.h"

namespace velmora::protocol {

namespace {

// Only spaces and tabs are trimmed; other blanks stay part of the text.
std::string_view TrimSpaces(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// A run of decimal digits and nothing else; nullopt for anything else or a
// value past 63 bits.
std::optional<std::int64_t> Digits(std::string_view text) noexcept {
  if (text.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  // A value too large for 63 bits makes from_chars report out of range, so it yields nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

} // namespace

// A missing body becomes an empty memory stream, so the answer always has a stream to hand out.
TProtocolAnswer::TProtocolAnswer(std::unique_ptr<TStream> body, int status)
    : FBody(body ? std::move(body) : std::make_unique<TMemoryStream>()), FStatus(status) {}

void TProtocolAnswer::AddHeader(std::string name, std::string value) {
  FHeaders.emplace_back(std::move(name), std::move(value));
}

// When a name was added twice, the first field added wins.
std::optional<std::string_view> TProtocolAnswer::Header(std::string_view name) const noexcept {
  for (const auto &[fieldName, value] : FHeaders) {
    if (SameText(fieldName, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::string TProtocolAnswer::RawHeaders() const {
  std::string raw;
  for (const auto &[name, value] : FHeaders) {
    raw.append(name).append(": ").append(value).append("\r\n");
  }
  return raw;
}

std::string TByteRange::ContentRange(std::int64_t size) const {
  if (Kind == TKind::Satisfiable) {
    return "bytes " + std::to_string(First) + "-" + std::to_string(Last) + "/" + std::to_string(size);
  }
  return "bytes */" + std::to_string(size);
}

TByteRange ResolveByteRange(std::string_view field, std::int64_t size) noexcept {
  using TKind = TByteRange::TKind;
  field = TrimSpaces(field);
  const std::size_t equals = field.find('=');
  if (equals == std::string_view::npos || !SameText(TrimSpaces(field.substr(0, equals)), "bytes")) {
    // A field without "=" or with a unit other than "bytes" gets the default range, as several
    // ranges do below.
    return {};
  }
  const std::string_view spec = TrimSpaces(field.substr(equals + 1));
  // Several ranges would need a multipart answer: the whole answer instead,
  // as a server may give.
  if (spec.find(',') != std::string_view::npos) {
    return {};
  }
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) {
    return {};
  }
  const std::string_view firstText = TrimSpaces(spec.substr(0, dash));
  const std::string_view lastText = TrimSpaces(spec.substr(dash + 1));
  if (firstText.empty()) {
    // The last n bytes; all of them when n is at least the size.
    const auto suffix = Digits(lastText);
    if (!suffix) {
      return {};
    }
    // "-0" or an empty body has no last bytes to give.
    if (*suffix == 0 || size <= 0) {
      return {TKind::Unsatisfiable};
    }
    // With size 1000, "-100" gives 900 to 999 and "-5000" gives 0 to 999.
    return {TKind::Satisfiable, size - std::min(*suffix, size), size - 1};
  }
  const auto first = Digits(firstText);
  if (!first) {
    return {};
  }
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
  if (!lastText.empty()) {
    const auto given = Digits(lastText);
    // A last position before the first is malformed and gets the default range, not an
    // unsatisfiable one.
    if (!given || *given < *first) {
      return {};
    }
    last = *given;
  }
  // With size 1000, "1000-" is unsatisfiable and "990-2000" is cut to 990 to 999.
  if (*first >= size) {
    return {TKind::Unsatisfiable};
  }
  return {TKind::Satisfiable, *first, std::min(last, size - 1)};
}

} // namespace velmora::protocol
