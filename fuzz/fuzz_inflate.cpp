// Fuzz target of the Deflate decoder. The first input byte selects the method
// (bit 0 clear: Deflate, method 8; set: Deflate64, method 9), the rest is the
// stream. For Deflate the result is compared with zlib's raw inflate, which
// the archive reader may use in its place: both must accept the same inputs
// and produce the same bytes, also up to a failure.
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "archive/AbDfInflate.h"
#include "archive/AbExceptions.h"
#include "util/Stream.h"
#include "util/SysExceptions.h"

namespace {

using velmora::TSeekOrigin;
using velmora::TStream;

// Deflate64 turns a few bytes into megabytes; output beyond this is not
// compared.
constexpr std::size_t OutputCap = 8 * 1024 * 1024;

class TCappedTarget final : public TStream {
public:
  std::size_t Read(std::span<std::byte> /*buffer*/) override { return 0; }
  std::size_t Write(std::span<const std::byte> buffer) override {
    if (FBytes.size() + buffer.size() > OutputCap) {
      return 0;
    }
    FBytes.insert(FBytes.end(), buffer.begin(), buffer.end());
    return buffer.size();
  }
  std::int64_t Seek(std::int64_t /*offset*/, TSeekOrigin /*origin*/) override {
    return static_cast<std::int64_t>(FBytes.size());
  }
  std::vector<std::byte> FBytes;
};

enum class TResult { Accepted, Rejected, TooLarge };

// zlib on the input padded with zeros to a multiple of 4 bytes, as the archive
// reader feeds it.
TResult ZlibInflate(std::span<const std::uint8_t> input, std::vector<std::byte> &output) {
  std::vector<std::uint8_t> padded(input.begin(), input.end());
  padded.resize((padded.size() + 3) / 4 * 4, 0);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) {
    std::abort();
  }
  z.next_in = padded.data();
  z.avail_in = static_cast<uInt>(padded.size());
  std::array<std::byte, 1 << 16> chunk{};
  TResult result = TResult::Rejected;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef *>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const auto produced = static_cast<std::size_t>(reinterpret_cast<std::byte *>(z.next_out) - chunk.data());
    output.insert(output.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
    if (output.size() > OutputCap) {
      result = TResult::TooLarge;
      break;
    }
    if (rc == Z_STREAM_END) {
      result = TResult::Accepted;
      break;
    }
    if (rc != Z_OK) {
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool deflate64 = (data[0] & 1u) != 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  velmora::TReadOnlyMemoryStream source(std::as_bytes(stream));
  TCappedTarget target;
  TResult ours = TResult::Rejected;
  try {
    velmora::archive::Inflate(source, target, deflate64);
    ours = TResult::Accepted;
  } catch (const velmora::archive::EAbInflateError &) {
    ours = TResult::Rejected;
  } catch (const velmora::EWriteError &) {
    ours = TResult::TooLarge;
  }
  if (deflate64 || ours == TResult::TooLarge) {
    return 0;
  }

  std::vector<std::byte> expected;
  const TResult zlib = ZlibInflate(stream, expected);
  if (zlib == TResult::TooLarge) {
    return 0;
  }
  if (zlib != ours || expected != target.FBytes) {
    std::abort();
  }
  return 0;
}
