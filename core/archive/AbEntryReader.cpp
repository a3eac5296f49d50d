#include "archive/AbEntryReader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include <zlib.h>

#include "archive/AbCrc32.h"
#include "archive/AbDfInflate.h"
#include "archive/AbExceptions.h"
#include "archive/AbZipArchive.h"
#include "archive/AbZipTypes.h"
#include "util/SysExceptions.h"

namespace velmora::archive {

namespace {

// Compression methods (APPNOTE 4.4.5); bit 7 of the field is ignored.
constexpr std::uint8_t MethodStored = 0;
constexpr std::uint8_t MethodDeflated = 8;
constexpr std::uint8_t MethodDeflate64 = 9;

// Compressed bytes read from the archive per refill, and the piece size in
// which skipped bytes are decoded and dropped.
constexpr std::size_t InputBufferSize = 16 * 1024;
constexpr std::size_t SkipBufferSize = 16 * 1024;

} // namespace

// Raw Deflate through zlib, pulled: each call decodes into the caller's
// buffer. The input is read as AbInflateWithZlib reads it, padded with zero
// bytes to a multiple of 4 at its end, so both accept the same data.
class TAbEntryReader::TInflater {
public:
  explicit TInflater(TStream &source) : FSource(source) {
    // Negative window bits: no zlib header or check value.
    const int rc = inflateInit2(&FStream, -MAX_WBITS);
    if (rc == Z_MEM_ERROR) {
      throw std::bad_alloc();
    }
    if (rc != Z_OK) {
      throw EAbInflateError("inflate could not start");
    }
  }
  TInflater(const TInflater &) = delete;
  TInflater &operator=(const TInflater &) = delete;
  ~TInflater() { inflateEnd(&FStream); }

  // Decodes into out; returns the count, 0 only at the end of the stream.
  // A failure after some bytes were decoded is kept in failure and raised by
  // the next call, so those bytes still reach the caller.
  std::size_t Decode(std::span<std::byte> out, std::exception_ptr &failure) {
    if (FEnded || out.empty()) {
      return 0;
    }
    for (;;) {
      if (FStream.avail_in == 0 && !FSourceDone) {
        std::size_t n = FSource.Read(FInput);
        if (n == 0) {
          FSourceDone = true;
          n = static_cast<std::size_t>((4 - FFed % 4) % 4);
          std::fill_n(FInput.begin(), n, std::byte{0});
        }
        FFed += n;
        FStream.next_in = reinterpret_cast<Bytef *>(FInput.data());
        FStream.avail_in = static_cast<uInt>(n);
      }
      const auto room = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
      FStream.next_out = reinterpret_cast<Bytef *>(out.data());
      FStream.avail_out = room;
      const int rc = inflate(&FStream, Z_NO_FLUSH);
      const std::size_t decoded = room - FStream.avail_out;
      try {
        switch (rc) {
        case Z_STREAM_END:
          FEnded = true; // bytes after the final block are ignored
          return decoded;
        case Z_OK:
          break;
        case Z_BUF_ERROR:
          if (FSourceDone && FStream.avail_in == 0) {
            throw EAbInflateError("unexpected end of data");
          }
          break;
        case Z_MEM_ERROR:
          throw std::bad_alloc();
        default:
          throw EAbInflateError(FStream.msg != nullptr ? FStream.msg : "invalid data");
        }
      } catch (...) {
        if (decoded == 0) {
          throw;
        }
        failure = std::current_exception();
        return decoded;
      }
      if (decoded > 0) {
        return decoded;
      }
    }
  }
  [[nodiscard]] bool Ended() const noexcept { return FEnded; }

private:
  TStream &FSource;
  z_stream FStream{};
  std::array<std::byte, InputBufferSize> FInput{};
  std::uint64_t FFed = 0;
  bool FSourceDone = false;
  bool FEnded = false;
};

TAbEntryReader::TAbEntryReader(TAbZipArchive &archive, std::size_t index) {
  Open(archive.ItemList()[index], archive.UnzipRequest(index));
}

TAbEntryReader::TAbEntryReader(const TAbZipItem &item, TAbUnzipRequest request) {
  Open(item, std::move(request));
}

TAbEntryReader::~TAbEntryReader() = default;

void TAbEntryReader::Open(const TAbZipItem &item, TAbUnzipRequest request) {
  FSource = AbUnzipSource(item, request);
  // A size below 0 (a damaged Zip64 field) can never be met.
  if (item.UncompressedSize() < 0) {
    throw EAbZipBadSize::Shorter(0, item.UncompressedSize());
  }
  FSize = item.UncompressedSize();
  FExpectedCrc = item.CRC32();
  // Nothing to decode: directories and empty files. As in an extraction,
  // their data and CRC are not looked at once the password has passed.
  if (item.UncompressedSize() == 0) {
    FPosition = 0;
    return;
  }
  switch (static_cast<std::uint8_t>(item.CompressionMethod() & 0x7Fu)) {
  case MethodStored:
    FMethod = TMethod::Stored;
    FSeekable = !item.IsEncrypted();
    break;
  case MethodDeflated:
    FMethod = TMethod::Deflated;
    FInflater = std::make_unique<TInflater>(*FSource);
    break;
  case MethodDeflate64:
    // Never made by our packer; decoded whole, within the declared size.
    FMethod = TMethod::Decoded;
    FDecoded = std::make_unique<TMemoryStream>();
    try {
      Inflate(*FSource, *FDecoded, true, FSize);
    } catch (...) {
      FDecodeFailure = std::current_exception();
    }
    FDecoded->SetPosition(0);
    break;
  default:
    throw EAbZipInvalidMethod();
  }
}

std::size_t TAbEntryReader::Produce(std::span<std::byte> buffer) {
  switch (FMethod) {
  case TMethod::Stored:
    return FSource->Read(buffer);
  case TMethod::Deflated:
    return FInflater->Decode(buffer, FFailure);
  case TMethod::Decoded:
    if (const std::size_t n = FDecoded->Read(buffer); n > 0) {
      return n;
    }
    if (FDecodeFailure) {
      std::rethrow_exception(FDecodeFailure);
    }
    return 0;
  }
  return 0;
}

void TAbEntryReader::EndedEarly() {
  if (FMethod == TMethod::Stored) {
    throw EReadError(); // the data view holds fewer bytes than declared
  }
  // A stream that ends early: a CRC-32 that does not match says so first.
  if (FCrcKnown && (FCrc ^ 0xFFFFFFFFu) != FExpectedCrc) {
    throw EAbZipBadCRC();
  }
  throw EAbZipBadSize::Shorter(FPosition, FSize);
}

void TAbEntryReader::CheckEnd() {
  // One byte past the declared size means the data goes on.
  std::array<std::byte, 1> extra{};
  std::size_t more = 0;
  if (FMethod == TMethod::Stored) {
    more = FSource->Read(extra);
  } else if (FMethod == TMethod::Deflated) {
    more = FInflater->Decode(extra, FFailure);
    if (FFailure) {
      std::rethrow_exception(FFailure);
    }
  } else {
    more = FDecoded->Read(extra);
    if (more == 0 && FDecodeFailure) {
      std::rethrow_exception(FDecodeFailure);
    }
  }
  if (more > 0) {
    throw EAbZipBadSize::Longer(FSize);
  }
  if (FCrcKnown && (FCrc ^ 0xFFFFFFFFu) != FExpectedCrc) {
    throw EAbZipBadCRC();
  }
}

std::size_t TAbEntryReader::Read(std::span<std::byte> buffer) {
  if (FFailure) {
    std::rethrow_exception(FFailure);
  }
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
      FSize - FPosition,
      static_cast<std::int64_t>(std::min<std::size_t>(buffer.size(), std::numeric_limits<std::int64_t>::max()))));
  if (want == 0) {
    return 0;
  }
  std::size_t got = 0;
  try {
    while (got < want && !FFailure) {
      const std::span<std::byte> room = buffer.subspan(got, want - got);
      const std::size_t n = Produce(room);
      if (n == 0) {
        if (FFailure) {
          break;
        }
        EndedEarly();
      }
      if (FCrcKnown) {
        FCrc = AbUpdateCrc32(FCrc, room.first(n));
      }
      got += n;
      FPosition += static_cast<std::int64_t>(n);
    }
    if (!FFailure && FPosition == FSize) {
      CheckEnd();
    }
  } catch (...) {
    FFailure = std::current_exception();
  }
  // Bytes decoded before a failure are delivered; the next call raises.
  if (got == 0 && FFailure) {
    std::rethrow_exception(FFailure);
  }
  return got;
}

void TAbEntryReader::Skip(std::int64_t count) {
  if (FFailure) {
    std::rethrow_exception(FFailure);
  }
  count = std::clamp<std::int64_t>(count, 0, FSize - FPosition);
  if (count == 0) {
    return;
  }
  if (FSeekable) {
    FSource->Seek(count, TSeekOrigin::soCurrent);
    FPosition += count;
    FCrcKnown = false;
    if (FPosition == FSize) {
      try {
        CheckEnd();
      } catch (...) {
        FFailure = std::current_exception();
        throw;
      }
    }
    return;
  }
  std::vector<std::byte> scratch(static_cast<std::size_t>(std::min<std::int64_t>(count, SkipBufferSize)));
  while (count > 0) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(scratch.size())));
    const std::size_t n = Read(std::span(scratch).first(piece));
    count -= static_cast<std::int64_t>(n);
  }
  if (FFailure) {
    std::rethrow_exception(FFailure);
  }
}

} // namespace velmora::archive
