/*
 * Holds the stream layers that an extraction stacks: a read-only window onto a byte range of a
 * shared stream, a key engine and stream that decrypt bytes as they are read, and an output stream
 * that caps writes at a declared size while keeping a CRC-32 and reporting percent progress. The
 * window seeks its underlying stream before every read, so other users may move that stream
 * between reads. A decrypt stream must pass IsValid before its first Read, because the engine
 * refuses to decrypt until a password check has succeeded.
 */
#include "archive/AbUnzipStreams.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "archive/AbCrc32.h"
#include "archive/AbExceptions.h"

namespace velmora::archive {

// ---------------------------------------------------------------------------
// TAbUnzipSubsetStream

TAbUnzipSubsetStream::TAbUnzipSubsetStream(TStream &stream, std::int64_t start, std::int64_t length)
    : FStream(stream), FStartPos(start), FEndPos(start), FCurPos(start) {
  // A size from a damaged directory can be negative or run past 2^63: the
  // window then ends where it starts, or at the largest position.
  if (length > 0) {
    // The comparison avoids computing start + length when it would overflow; for example start =
    // max - 10 and length = 20 gives an end of max.
    FEndPos = start > std::numeric_limits<std::int64_t>::max() - length ? std::numeric_limits<std::int64_t>::max()
                                                                        : start + length;
  }
}

std::size_t TAbUnzipSubsetStream::Read(std::span<std::byte> buffer) {
  // A window past its end or a read into an empty buffer returns 0 without touching the shared
  // stream.
  const std::int64_t left = FEndPos - FCurPos;
  if (left <= 0 || buffer.empty()) {
    return 0;
  }
  // Clamps the read to the window; for a window 100..150 with the position at 140, a 64-byte
  // buffer asks for only 10 bytes.
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
  // Seeking every time keeps this window correct even after another reader has moved the shared
  // stream.
  FStream.Seek(FCurPos, TSeekOrigin::soBeginning);
  const std::size_t n = FStream.Read(buffer.first(want));
  // The position advances by what actually arrived, so a short read of the underlying stream is
  // resumed at the right place.
  FCurPos += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TAbUnzipSubsetStream::Write(std::span<const std::byte> /*buffer*/) {
  throw std::logic_error("TAbUnzipSubsetStream cannot be written");
}

std::int64_t TAbUnzipSubsetStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = FStartPos;
  if (origin == TSeekOrigin::soCurrent) {
    base = FCurPos;
  } else if (origin == TSeekOrigin::soEnd) {
    base = FEndPos;
  }
  // Clamp without overflowing: the target lies in [FStartPos, FEndPos].
  std::int64_t target = 0;
  if (offset >= 0) {
    // Comparing the offset with the distance to the bound keeps base + offset from overflowing; an
    // offset past either edge lands on that edge.
    target = offset > FEndPos - base ? FEndPos : base + offset;
  } else {
    target = offset < FStartPos - base ? FStartPos : base + offset;
  }
  FCurPos = target;
  // The result is relative to the window start, not to the underlying stream.
  return FCurPos - FStartPos;
}

// ---------------------------------------------------------------------------
// TAbZipDecryptEngine

namespace {
constexpr std::uint32_t Key0Init = 0x12345678u;
constexpr std::uint32_t Key1Init = 0x23456789u;
constexpr std::uint32_t Key2Init = 0x34567890u;
constexpr std::uint32_t Key1Multiplier = 134775813u;

// The order matters: key1 uses the new key0 and key2 uses the new key1.
inline void UpdateKeys(std::uint32_t &key0, std::uint32_t &key1, std::uint32_t &key2, std::uint8_t b) {
  key0 = AbCrc32Step(key0, b);
  key1 = (key1 + (key0 & 0xFFu)) * Key1Multiplier + 1u;
  key2 = AbCrc32Step(key2, static_cast<std::uint8_t>(key1 >> 24));
}

inline std::uint8_t KeyStreamByte(std::uint32_t key2) {
  const std::uint32_t t = (key2 | 2u) & 0xFFFFu;
  return static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8);
}
} // namespace

bool TAbZipDecryptEngine::Decode(std::span<std::byte, HeaderSize> header, std::string_view password,
                                 std::uint32_t checkValue) {
  FKey0 = Key0Init;
  FKey1 = Key1Init;
  FKey2 = Key2Init;
  for (const char c : password) {
    UpdateKeys(FKey0, FKey1, FKey2, static_cast<std::uint8_t>(c));
  }
  // DecodeBuffer checks FReady, so it is set before the header is decrypted and then replaced by
  // the check result; a wrong password leaves the engine refusing to decrypt.
  FReady = true; // the header itself is decrypted with the same routine
  DecodeBuffer(header);
  // Only the last header byte is checked, against the top byte of checkValue.
  FReady = std::to_integer<std::uint8_t>(header[HeaderSize - 1]) == static_cast<std::uint8_t>(checkValue >> 24);
  return FReady;
}

void TAbZipDecryptEngine::DecodeBuffer(std::span<std::byte> buffer) {
  if (!FReady) {
    throw std::logic_error("decryption before a passed password check");
  }
  // One serial chain per byte: every key depends on the byte before. Keep the
  // keys in locals so the loop runs in registers.
  std::uint32_t key0 = FKey0;
  std::uint32_t key1 = FKey1;
  std::uint32_t key2 = FKey2;
  for (std::byte &b : buffer) {
    const auto plain = static_cast<std::uint8_t>(std::to_integer<std::uint8_t>(b) ^ KeyStreamByte(key2));
    b = static_cast<std::byte>(plain);
    // The keys advance on the decrypted byte, not the encrypted one.
    UpdateKeys(key0, key1, key2, plain);
  }
  // Writing the keys back lets the next call continue the same chain.
  FKey0 = key0;
  FKey1 = key1;
  FKey2 = key2;
}

// ---------------------------------------------------------------------------
// TAbDfDecryptStream

TAbDfDecryptStream::TAbDfDecryptStream(TStream &stream, std::uint32_t checkValue, std::string passphrase)
    : FCheckValue(checkValue), FPassphrase(std::move(passphrase)), FStream(&stream) {}

bool TAbDfDecryptStream::IsValid() {
  std::array<std::byte, TAbZipDecryptEngine::HeaderSize> header{};
  // Consumes the encryption header from the data, so IsValid runs once, before any Read.
  FStream->ReadBuffer(header);
  FReady = FEngine.Decode(header, FPassphrase, FCheckValue);
  return FReady;
}

void TAbDfDecryptStream::TakeOwnership(std::unique_ptr<TStream> stream) {
  // The raw pointer is taken before the move, which would otherwise leave stream empty.
  FStream = stream.get();
  FOwnedStream = std::move(stream);
}

std::size_t TAbDfDecryptStream::Read(std::span<std::byte> buffer) {
  const std::size_t n = FStream->Read(buffer);
  // Only the n bytes actually read are decrypted, keeping the key chain in step with the data.
  FEngine.DecodeBuffer(buffer.first(n));
  return n;
}

std::size_t TAbDfDecryptStream::Write(std::span<const std::byte> /*buffer*/) {
  throw std::logic_error("TAbDfDecryptStream cannot be written");
}

std::int64_t TAbDfDecryptStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return FStream->Seek(offset, origin);
}

// ---------------------------------------------------------------------------
// TAbUnzipOutputStream

TAbUnzipOutputStream::TAbUnzipOutputStream(TStream &stream, std::int64_t uncompressedSize)
    : FStream(stream), FUncompressedSize(uncompressedSize) {}

std::size_t TAbUnzipOutputStream::Read(std::span<std::byte> /*buffer*/) {
  throw std::logic_error("TAbUnzipOutputStream cannot be read");
}

std::size_t TAbUnzipOutputStream::Write(std::span<const std::byte> buffer) {
  if (buffer.empty()) {
    return 0;
  }
  const std::int64_t left = BytesLeft();
  // Once BytesLeft reports 0, any further nonempty write raises Longer.
  if (left == 0) {
    throw EAbZipBadSize::Longer(FUncompressedSize);
  }
  // Trims the write to what remains; with 3 bytes left, a 10-byte write passes on 3 bytes.
  if (static_cast<std::uint64_t>(left) < buffer.size()) {
    buffer = buffer.first(static_cast<std::size_t>(left));
  }
  const std::size_t accepted = FStream.Write(buffer);
  FCRC32 = AbUpdateCrc32(FCRC32, buffer);
  FBytesWritten += static_cast<std::int64_t>(accepted);
  // A zero declared size is skipped, so the percent never divides by 0.
  if (FOnProgress && FUncompressedSize > 0) {
    const auto percent =
        static_cast<std::uint8_t>(std::min<std::int64_t>(100, FBytesWritten * 100 / FUncompressedSize));
    if (percent != FCurrentProgress) {
      FCurrentProgress = percent;
      FOnProgress(percent);
    }
  }
  return accepted;
}

std::int64_t TAbUnzipOutputStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return FStream.Seek(offset, origin);
}

} // namespace velmora::archive
