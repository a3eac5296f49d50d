#pragma once

// Deflate decoding (RFC 1951) and its 64 KiB variant Deflate64 (ZIP method 9).
//
// A Deflate stream is a sequence of blocks. Each block starts with a 3-bit
// header: BFINAL (this is the last block) and BTYPE (0 stored, 1 fixed Huffman
// codes, 2 dynamic Huffman codes, 3 reserved). Compressed blocks are a sequence
// of literal/length symbols, where a length is followed by a distance symbol;
// the pair copies bytes from earlier output. The classes below are the three
// parts of the decoder: the bit reader, the decode tables and the output window.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "util/Stream.h"

namespace velmora::archive {

// Reads a Deflate stream bit by bit. Deflate packs its data elements into bytes
// starting with the least significant bit, so the bit buffer takes bytes in
// order and hands out bits from its low end.
//
// The source is read into a 16 KiB input buffer; the 32-bit bit buffer is
// refilled from it 4 bytes at a time. When the source is exhausted the input
// is padded with zero bytes up to a multiple of 4 bytes; those bytes count as
// input. Looking ahead past the padding yields zero bits (a table lookup may
// peek further than the code it finds), but consuming bits or reading stored
// bytes past it raises EAbInflateError.
class TAbDfInBitStream {
public:
  static constexpr std::size_t BufferSize = 16 * 1024;

  explicit TAbDfInBitStream(TStream &source);

  // The next count bits (0 to 32) without consuming them.
  [[nodiscard]] std::uint32_t PeekBits(unsigned count);
  // Consumes count bits (0 to 32); raises when they are not there.
  void DiscardBits(unsigned count);
  std::uint32_t ReadBits(unsigned count);
  // Drops the bits up to the next byte boundary.
  void AlignToByte();
  // Stored data, byte aligned: fills the buffer as far as the input goes and
  // returns the count of bytes placed.
  std::size_t ReadBytes(std::span<std::byte> buffer);

private:
  // Makes at least 4 bytes available in the input buffer unless the padded
  // end of the input comes first.
  void EnsureInput();
  // The next up to 4 input bytes as a little-endian word (missing bytes are
  // zero) and how many bits of it are real input.
  std::uint32_t NextWord(unsigned &bits);

  TStream &FSource;
  std::array<std::byte, BufferSize + 3> FBuffer{}; // + room for the padding
  std::size_t FBufPos = 0;
  std::size_t FBufEnd = 0;
  std::uint64_t FBytesRead = 0;
  bool FSourceDone = false;
  std::uint32_t FBitBuffer = 0; // bits above FBitsLeft are always zero
  unsigned FBitsLeft = 0;
};

// Which rule for incomplete code sets applies to a table; the same rules as
// zlib's inflate. A code set is incomplete when its lengths leave part of the
// code space unused; such input comes only from a careless or broken encoder.
enum class TAbDfCodeKind {
  CodeLengths,    // must be complete
  LiteralLengths, // complete, or a single code of one bit
  Distances,      // complete, a single code of one bit, or no code at all
  Incomplete,     // any set that is not over-subscribed: an unused pattern
                  // fails only when the data uses it (the rule for Deflate64)
};

// A canonical Huffman code turned into a one-lookup decode table.
//
// The table has 2^MaxLength entries, indexed by the next MaxLength input bits
// taken least significant first. Since Huffman codes are sent most significant
// bit first, a code sits in the table bit-reversed, and every entry whose low
// bits are that reversed code holds it. An entry packs the symbol (bits 16-31),
// the code length (bits 8-15) and the count of extra bits that follow the code
// (bits 0-7); an unassigned entry holds all ones.
class TAbDfDecodeHuffmanTree {
public:
  static constexpr std::uint32_t Unassigned = 0xFFFFFFFFu;
  static constexpr unsigned MaxCodeLength = 15;

  // tableBits: the longest code length this table will ever hold; the table
  // is allocated for it once, so building never reallocates.
  explicit TAbDfDecodeHuffmanTree(unsigned tableBits);

  // Builds the table for the code lengths of symbols 0..lengths.size()-1
  // (0 = symbol unused). extraBits gives, per symbol, the count of extra bits
  // that follow its code. Raises EAbInflateError for an over-subscribed code
  // set and for an incomplete one that kind does not allow.
  void Build(std::span<const std::uint8_t> lengths, std::span<const std::uint8_t> extraBits, TAbDfCodeKind kind);

  [[nodiscard]] std::size_t AlphabetSize() const noexcept { return FAlphabetSize; }
  [[nodiscard]] unsigned MaxLength() const noexcept { return FMaxLength; }
  [[nodiscard]] std::uint32_t Lookup(std::uint32_t bits) const noexcept { return FTable[bits & FMask]; }

  static std::uint32_t Symbol(std::uint32_t entry) noexcept { return entry >> 16; }
  static unsigned CodeLength(std::uint32_t entry) noexcept { return (entry >> 8) & 0xFFu; }
  static unsigned ExtraBits(std::uint32_t entry) noexcept { return entry & 0xFFu; }

private:
  std::vector<std::uint32_t> FTable;
  unsigned FTableBits;
  std::size_t FAlphabetSize = 0;
  unsigned FMaxLength = 0;
  std::uint32_t FMask = 0;
};

// The recent output that matches copy from. Output accumulates in one buffer
// up to the write point; then the first SlideCount bytes go to the target and
// the rest moves down, so that a full history of the largest distance always
// stays behind the current position. The room past the write point holds the
// longest match, so a symbol never needs more than one check.
//
// The output is bounded: once more than limit bytes have been decoded, the
// first limit bytes go to the target and EAbZipBadSize is raised, so at most
// one symbol's worth is ever decoded past the limit.
class TAbDfOutputWindow {
public:
  TAbDfOutputWindow(TStream &target, bool deflate64, std::int64_t limit);

  // Writes out the oldest bytes while the write point is reached, and stops
  // the output once it has passed the limit; call before each symbol. One
  // slide is enough after a Deflate match; a Deflate64 match (up to 65538
  // bytes) may need two.
  void MakeRoom() {
    while (FPosition >= FStop) {
      Slide();
    }
  }
  void AddLiteral(std::uint8_t value) noexcept { FBuffer[FPosition++] = static_cast<std::byte>(value); }
  // Copies length bytes from distance bytes back; raises when that reaches
  // before the first byte of output.
  void AddMatch(unsigned length, unsigned distance);
  // Appends bytes of a stored block (at most the room left, see Room).
  void AddBytes(std::span<const std::byte> bytes) noexcept;
  [[nodiscard]] std::size_t Room() const noexcept { return FStop - FPosition; }
  // Writes out whatever is still held (raising when that passes the limit).
  void Flush();
  // Whether a write to the target has failed; nothing more is written then.
  [[nodiscard]] bool TargetFailed() const noexcept { return FTargetFailed; }

private:
  void Slide();
  void WriteOut(std::size_t count);
  // The bytes the window may still hand over before the limit.
  [[nodiscard]] std::uint64_t Allowed() const noexcept { return FLimit > FWritten ? FLimit - FWritten : 0; }
  void UpdateStop() noexcept;

  TStream &FTarget;
  std::vector<std::byte> FBuffer;
  std::size_t FPosition = 0;
  std::size_t FWritePoint;
  std::size_t FSlideCount;
  // MakeRoom acts at the write point, or sooner when the limit is closer.
  std::size_t FStop;
  std::int64_t FLimitGiven; // named in the error, as the caller gave it
  std::uint64_t FLimit;
  std::uint64_t FWritten = 0;
  bool FTargetFailed = false;
};

// Decodes one complete Deflate stream (RFC 1951) from the source's current
// position into the target. With deflate64 set it decodes the 64 KiB variant
// (ZIP method 9). Corrupt or truncated data raises EAbInflateError after every
// byte decoded so far has been written to the target. The source may have been
// read past the end of the stream (the input is buffered); what follows the
// final block is ignored. Output past outputLimit bytes (a negative limit
// counts as 0) raises EAbZipBadSize after the first outputLimit bytes were
// written.
void Inflate(TStream &source, TStream &target, bool deflate64,
             std::int64_t outputLimit = std::numeric_limits<std::int64_t>::max());

} // namespace velmora::archive
