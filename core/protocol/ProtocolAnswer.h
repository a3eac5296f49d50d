#pragma once

// What an answer carries besides its bytes, as a web server gives it: a status
// and header fields. A request handler that stores a TProtocolAnswer in its
// stream variable gives both to the browser; any other stream is an answer
// with status 200 and no fields of its own.
//
// Also the byte ranges of a Range request (RFC 9110, section 14): one range
// per request, in the three forms "bytes=first-last", "bytes=first-" and
// "bytes=-suffix".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/Stream.h"

namespace velmora::protocol {

// Status codes the answers use.
inline constexpr int HttpOk = 200;
inline constexpr int HttpPartialContent = 206;
inline constexpr int HttpMovedPermanently = 301;
inline constexpr int HttpNotFound = 404;
inline constexpr int HttpRangeNotSatisfiable = 416;

// Answers of this size or more reach the browser as they are read, a piece
// at a time, so that no copy of the whole is ever held; smaller ones are read
// whole first, which is quicker for them.
inline constexpr std::int64_t StreamedAnswerSize = 64 * 1024;

class TProtocolAnswer final : public TStream {
public:
  // body: the answer's bytes, read from its start.
  explicit TProtocolAnswer(std::unique_ptr<TStream> body, int status = HttpOk);

  std::size_t Read(std::span<std::byte> buffer) override { return FBody->Read(buffer); }
  std::size_t Write(std::span<const std::byte> buffer) override { return FBody->Write(buffer); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FBody->Seek(offset, origin); }
  void SetSize(std::int64_t newSize) override { FBody->SetSize(newSize); }
  void ExpectWrite(std::int64_t count) override { FBody->ExpectWrite(count); }
  [[nodiscard]] std::int64_t Size() override { return FBody->Size(); }

  [[nodiscard]] TStream &Body() const noexcept { return *FBody; }
  [[nodiscard]] int Status() const noexcept { return FStatus; }
  void SetStatus(int status) noexcept { FStatus = status; }

  // Fields in the order they were added; a name may come more than once.
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>> &Headers() const noexcept { return FHeaders; }
  void AddHeader(std::string name, std::string value);
  // The value of the first field of that name (any letter case), if any.
  [[nodiscard]] std::optional<std::string_view> Header(std::string_view name) const noexcept;
  // Every field as a "Name: value" line ended by CR LF.
  [[nodiscard]] std::string RawHeaders() const;

private:
  std::unique_ptr<TStream> FBody;
  int FStatus;
  std::vector<std::pair<std::string, std::string>> FHeaders;
};

// The outcome of a Range field for an answer of a known size.
struct TByteRange {
  enum class TKind {
    None,          // no range to apply: the whole answer, status 200
    Satisfiable,   // First..Last (inclusive), status 206
    Unsatisfiable, // status 416 with "Content-Range: bytes */size"
  };
  TKind Kind = TKind::None;
  std::int64_t First = 0;
  std::int64_t Last = 0;

  [[nodiscard]] std::int64_t Length() const noexcept { return Kind == TKind::Satisfiable ? Last - First + 1 : 0; }
  // "bytes first-last/size" or "bytes */size".
  [[nodiscard]] std::string ContentRange(std::int64_t size) const;
};

// Reads a Range field's value for an answer of size bytes. A field a server
// would ignore (another unit, a list of several ranges, a syntax error) gives
// None: the whole answer. A last position past the end is cut to the end; a
// first position at or past the end, and a suffix of length 0, cannot be
// satisfied.
[[nodiscard]] TByteRange ResolveByteRange(std::string_view field, std::int64_t size) noexcept;

} // namespace velmora::protocol
