#pragma once

// The stream stack of one extraction, from the archive's bytes to the caller's
// stream:
//
//   source stream -> TAbUnzipSubsetStream   (exactly the entry's data bytes)
//                 -> TAbDfDecryptStream     (traditional PKWARE decryption)
//                 -> stored copy / inflate  (AbZipExtract)
//                 -> TAbUnzipOutputStream   (CRC-32 of the plain bytes, at
//                                            most the uncompressed size)
//                 -> target stream
//
// Each layer is bounded by the one below it; none reads ahead of what its
// caller asks for. The output is bounded by the uncompressed size that the
// central directory declares: a write past it raises, so a damaged or
// hostile entry stops there instead of filling memory or disk.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "util/Stream.h"

namespace velmora::archive {

// A read-only window [start, end) of a larger stream: the compressed bytes of
// one entry. Positions are relative to the window's start; seeks are clamped
// to the window.
class TAbUnzipSubsetStream final : public TStream {
public:
  TAbUnzipSubsetStream(TStream &stream, std::int64_t start, std::int64_t length);
  std::size_t Read(std::span<std::byte> buffer) override;
  std::size_t Write(std::span<const std::byte> buffer) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  [[nodiscard]] std::int64_t Size() override { return FEndPos - FStartPos; }

private:
  TStream &FStream;
  std::int64_t FStartPos;
  std::int64_t FEndPos;
  std::int64_t FCurPos;
};

// The three keys of the traditional PKWARE encryption (APPNOTE 6.1).
//
// The keys start at 0x12345678, 0x23456789, 0x34567890 and take in every
// password byte, then every plain byte, with UpdateKeys:
//   key0 = crc32(key0, b)
//   key1 = (key1 + (key0 & 0xFF)) * 134775813 + 1
//   key2 = crc32(key2, key1 >> 24)
// Each cipher byte is xor-ed with the low byte of (t * (t ^ 1)) >> 8, where
// t = key2 | 2 taken to 16 bits.
class TAbZipDecryptEngine {
public:
  static constexpr std::size_t HeaderSize = 12;

  // Sets the keys up from the password and decrypts the 12-byte encryption
  // header in place. The password is right when the last header byte equals
  // the high byte of the check value (the CRC-32, or the DOS time when the
  // local header defers sizes and CRC to a data descriptor).
  bool Decode(std::span<std::byte, HeaderSize> header, std::string_view password, std::uint32_t checkValue);
  // Decrypts data in place. Only valid once Decode has passed.
  void DecodeBuffer(std::span<std::byte> buffer);
  [[nodiscard]] bool Ready() const noexcept { return FReady; }

  // The three keys at some point of an entry's data: with them decryption
  // goes on from that point without the bytes before it.
  struct TKeys {
    std::uint32_t Key0 = 0;
    std::uint32_t Key1 = 0;
    std::uint32_t Key2 = 0;
    bool operator==(const TKeys &) const = default;
  };
  [[nodiscard]] TKeys Keys() const noexcept { return {FKey0, FKey1, FKey2}; }
  // Takes keys recorded at a point of an entry that passed the password check.
  void SetKeys(const TKeys &keys) noexcept {
    FKey0 = keys.Key0;
    FKey1 = keys.Key1;
    FKey2 = keys.Key2;
    FReady = true;
  }

private:
  std::uint32_t FKey0 = 0;
  std::uint32_t FKey1 = 0;
  std::uint32_t FKey2 = 0;
  bool FReady = false;
};

// Reads the entry's data through the decryption. IsValid checks the password
// against the encryption header; from then on the stream owns the data view
// and every read yields plain (still compressed) bytes.
class TAbDfDecryptStream final : public TStream {
public:
  TAbDfDecryptStream(TStream &stream, std::uint32_t checkValue, std::string passphrase);
  // Reads and checks the 12-byte header. Raises the stream layer's read error
  // when fewer than 12 bytes remain.
  bool IsValid();
  // After a passed check the data view is owned by this stream.
  void TakeOwnership(std::unique_ptr<TStream> stream);
  std::size_t Read(std::span<std::byte> buffer) override;
  std::size_t Write(std::span<const std::byte> buffer) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
  std::uint32_t FCheckValue;
  TAbZipDecryptEngine FEngine;
  std::unique_ptr<TStream> FOwnedStream;
  std::string FPassphrase;
  bool FReady = false;
  TStream *FStream;
};

// Passes the plain bytes to the target stream and keeps their CRC-32. It
// takes at most the uncompressed size: a write that would go past it passes
// only the bytes up to it, and the next write raises EAbZipBadSize (so
// WriteBuffer of the whole raises after the bytes that fit were delivered).
class TAbUnzipOutputStream final : public TStream {
public:
  using TProgressEvent = std::function<void(std::uint8_t percent)>;

  TAbUnzipOutputStream(TStream &stream, std::int64_t uncompressedSize);
  std::size_t Read(std::span<std::byte> buffer) override;
  std::size_t Write(std::span<const std::byte> buffer) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  [[nodiscard]] std::uint32_t CRC32() const noexcept { return FCRC32 ^ 0xFFFFFFFFu; }
  [[nodiscard]] std::int64_t BytesWritten() const noexcept { return FBytesWritten; }
  // How many more bytes the bound lets through (0 for a negative size).
  [[nodiscard]] std::int64_t BytesLeft() const noexcept {
    return FUncompressedSize > FBytesWritten ? FUncompressedSize - FBytesWritten : 0;
  }
  void SetOnProgress(TProgressEvent handler) { FOnProgress = std::move(handler); }

private:
  std::int64_t FBytesWritten = 0;
  std::uint32_t FCRC32 = 0xFFFFFFFFu;
  std::uint8_t FCurrentProgress = 0;
  TStream &FStream;
  std::int64_t FUncompressedSize;
  TProgressEvent FOnProgress;
};

} // namespace velmora::archive
