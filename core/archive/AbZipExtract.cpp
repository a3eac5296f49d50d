#include "archive/AbZipExtract.h"

#include <algorithm>
#include <new>
#include <vector>

#include <zlib.h>

#include "archive/AbDfInflate.h"
#include "archive/AbExceptions.h"
#include "archive/AbUnzipStreams.h"
#include "archive/AbZipTypes.h"
#include "util/SysExceptions.h"

namespace velmora::archive {

namespace {

// Compression methods of the ZIP application note (4.4.5) that the reader
// decodes. The method field's bit 7 is ignored, so 0x88 is Deflate.
constexpr std::uint8_t MethodStored = 0;
constexpr std::uint8_t MethodDeflated = 8;
constexpr std::uint8_t MethodDeflate64 = 9;

constexpr std::size_t CopyBufferSize = 64 * 1024;

// Stored data: the uncompressed size in bytes. A source that ends sooner
// raises the stream layer's read error after what it held was copied; one
// that holds more makes the output pass its bound, which raises after the
// declared bytes were copied. At most one byte past the size is read.
void CopyStored(TStream &source, TAbUnzipOutputStream &output, std::int64_t size) {
  if (size < 0) {
    return; // no byte can be copied; the CRC-32 check reports the entry
  }
  std::vector<std::byte> buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(size + 1, 1, CopyBufferSize)));
  for (;;) {
    const std::int64_t left = output.BytesLeft();
    const auto chunk =
        static_cast<std::size_t>(std::min<std::int64_t>(left + 1, static_cast<std::int64_t>(buffer.size())));
    const std::size_t n = source.Read(std::span(buffer).first(chunk));
    if (n == 0) {
      if (left > 0) {
        throw EReadError();
      }
      return;
    }
    output.WriteBuffer(std::span(buffer).first(n));
  }
}

// Owns a zlib inflate state.
class TZStream {
public:
  TZStream() {
    // Raw Deflate (RFC 1951): negative window bits, no zlib header or check.
    const int rc = inflateInit2(&FStream, -MAX_WBITS);
    if (rc == Z_MEM_ERROR) {
      throw std::bad_alloc();
    }
    if (rc != Z_OK) {
      throw EAbInflateError("inflate could not start");
    }
  }
  TZStream(const TZStream &) = delete;
  TZStream &operator=(const TZStream &) = delete;
  ~TZStream() { inflateEnd(&FStream); }
  z_stream *operator->() { return &FStream; }
  z_stream *get() { return &FStream; }

private:
  z_stream FStream{};
};

} // namespace

// Returns the source to read the entry's (compressed) bytes from: the data view
// itself, or a decrypting reader over it once the password has been accepted.
//
// The password is tried against the 12-byte encryption header. A failure moves
// the view back by 12 bytes and, while attempts remain, asks the hook for
// another password (without a hook the same one is tried again). An empty
// starting password counts as one failed attempt.
std::unique_ptr<TStream> AbUnzipSource(const TAbZipItem &item, TAbUnzipRequest &request) {
  if (!item.IsEncrypted()) {
    return std::move(request.Data);
  }
  std::string password = request.Password != nullptr ? *request.Password : std::string();
  unsigned failures = 0;
  bool abort = false;
  if (password.empty()) {
    if (request.OnNeedPassword != nullptr && *request.OnNeedPassword) {
      (*request.OnNeedPassword)(password);
    }
    ++failures;
    if (password.empty()) {
      throw EAbZipInvalidPassword();
    }
  }
  for (;;) {
    if (abort) {
      throw EAbUserAbort();
    }
    auto reader = std::make_unique<TAbDfDecryptStream>(*request.Data, request.CheckValue, password);
    if (reader->IsValid()) {
      reader->TakeOwnership(std::move(request.Data));
      if (request.Password != nullptr) {
        *request.Password = password;
      }
      return reader;
    }
    request.Data->Seek(-static_cast<std::int64_t>(TAbZipDecryptEngine::HeaderSize), TSeekOrigin::soCurrent);
    ++failures;
    if (failures > request.PasswordRetries) {
      throw EAbZipInvalidPassword();
    }
    if (request.OnNeedPassword != nullptr && *request.OnNeedPassword) {
      (*request.OnNeedPassword)(password);
      abort = password.empty();
    }
  }
}

void AbInflateWithZlib(TStream &source, TStream &target, std::int64_t outputLimit) {
  TZStream zs;
  std::vector<std::byte> input(CopyBufferSize);
  std::vector<std::byte> output(CopyBufferSize);
  std::uint64_t fed = 0;
  std::int64_t produced = 0;
  bool sourceDone = false;
  for (;;) {
    if (zs->avail_in == 0 && !sourceDone) {
      std::size_t n = source.Read(input);
      if (n == 0) {
        // The input counts as followed by zero bytes up to the next multiple
        // of 4, as the bit reader of our own inflater fetches 32 bits at a
        // time; more than that is a truncated stream.
        sourceDone = true;
        n = static_cast<std::size_t>((4 - fed % 4) % 4);
        std::fill_n(input.begin(), n, std::byte{0});
      }
      fed += n;
      zs->next_in = reinterpret_cast<Bytef *>(input.data());
      zs->avail_in = static_cast<uInt>(n);
    }
    // Never decode more than one byte past the limit: that byte tells that
    // the data goes on.
    const std::int64_t left = std::max<std::int64_t>(outputLimit, 0) - produced;
    zs->next_out = reinterpret_cast<Bytef *>(output.data());
    zs->avail_out =
        static_cast<uInt>(std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(output.size()) - 1) + 1);
    const uInt outputRoom = zs->avail_out;
    const int rc = inflate(zs.get(), Z_NO_FLUSH);
    std::size_t decoded = outputRoom - zs->avail_out;
    produced += static_cast<std::int64_t>(decoded);
    const bool passed = produced > std::max<std::int64_t>(outputLimit, 0);
    if (passed) {
      decoded -= 1; // the byte past the limit; the room allowed no more
    }
    // Whatever was decoded reaches the target, also when decoding fails.
    if (decoded > 0) {
      target.WriteBuffer(std::span(output).first(decoded));
    }
    if (passed) {
      throw EAbZipBadSize::Longer(outputLimit);
    }
    switch (rc) {
    case Z_STREAM_END:
      return; // bytes after the final block are ignored
    case Z_OK:
      break;
    case Z_BUF_ERROR:
      // No progress was possible: more input is needed.
      if (sourceDone && zs->avail_in == 0) {
        throw EAbInflateError("unexpected end of data");
      }
      break;
    case Z_MEM_ERROR:
      throw std::bad_alloc();
    default:
      throw EAbInflateError(zs->msg != nullptr ? zs->msg : "invalid data");
    }
  }
}

TAbUnzipResult AbUnzipToStream(const TAbZipItem &item, TAbUnzipRequest request, TStream &target) {
  std::unique_ptr<TStream> source = AbUnzipSource(item, request);

  // Nothing to decode: directories and empty files. Their data and CRC are
  // not looked at once the password has passed.
  if (item.UncompressedSize() == 0) {
    return {};
  }

  // Deflate expands at most about 1032 to 1 (Deflate64 a little more), so a
  // hint larger than that comes from a damaged directory and is not trusted.
  constexpr std::int64_t MaxRatio = 1100;
  const std::int64_t compressed = std::clamp<std::int64_t>(item.CompressedSize(), 0, std::int64_t{1} << 40);
  target.ExpectWrite(std::min(item.UncompressedSize(), compressed * MaxRatio + 1024));
  TAbUnzipOutputStream output(target, item.UncompressedSize());
  switch (static_cast<std::uint8_t>(item.CompressionMethod() & 0x7Fu)) {
  case MethodStored:
    CopyStored(*source, output, item.UncompressedSize());
    break;
  case MethodDeflated:
    AbInflateWithZlib(*source, output, item.UncompressedSize());
    break;
  case MethodDeflate64:
    Inflate(*source, output, true, item.UncompressedSize());
    break;
  default:
    // Shrink, Reduce, Implode, BZip2, LZMA, WavPack, PPMd and anything else:
    // site packages never use them.
    throw EAbZipInvalidMethod();
  }
  if (output.CRC32() != item.CRC32()) {
    return {.CrcMatched = false};
  }
  // Data that ends early with a matching CRC-32 (the CRC of the bytes that are
  // there) is still not the entry the directory describes.
  if (output.BytesWritten() != item.UncompressedSize()) {
    throw EAbZipBadSize::Shorter(output.BytesWritten(), item.UncompressedSize());
  }
  return {};
}

} // namespace velmora::archive
