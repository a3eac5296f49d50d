#include "archive/AbDfInflate.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/AbExceptions.h"

namespace velmora::archive {

namespace {

[[noreturn]] void Fail(const char *cause) {
  throw EAbInflateError(cause);
}

constexpr std::uint64_t LowMask(unsigned count) noexcept {
  return (std::uint64_t{1} << count) - 1;
}

// ---------------------------------------------------------------------------
// Format constants of RFC 1951, section 3.2.5.
//
// Literal/length symbols 0..255 are literal bytes, 256 ends the block and
// 257..285 are match lengths: a base value plus the number read from the extra
// bits that follow the symbol's code. 286 and 287 take part in the fixed code
// but never occur in valid data. Distance symbols 0..29 work the same way;
// 30 and 31 take part in the fixed code only.
//
// Deflate64 changes two things here: length symbol 285 means 3 plus a 16-bit
// extra value (lengths 3..65538) instead of 258, and distance symbols 30 and
// 31 become valid with 14 extra bits, reaching back 65536 bytes.
// ---------------------------------------------------------------------------

constexpr unsigned EndOfBlock = 256;
constexpr unsigned LastLengthSymbol = 285;
constexpr unsigned LengthSymbolCount = 29; // 257..285
constexpr unsigned FixedLiteralCount = 288;
constexpr unsigned MaxLiteralCodes = 286;   // HLIT may not declare more
constexpr unsigned MaxDistanceCodes = 30;   // HDIST may not declare more...
constexpr unsigned MaxDistanceCodes64 = 32; // ...unless it is Deflate64
constexpr unsigned CodeLengthCount = 19;

constexpr std::array<std::uint16_t, LengthSymbolCount> LengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, LengthSymbolCount> LengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t Length64Base = 3;
constexpr std::uint8_t Length64Extra = 16;

constexpr std::array<std::uint16_t, MaxDistanceCodes64> DistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, MaxDistanceCodes64> DistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// How many bits a lookup peeks: the longest code plus the most extra bits any
// symbol of the alphabet can have, so that code and extra bits come in one go.
constexpr unsigned LiteralPeekExtra = 5;
constexpr unsigned LiteralPeekExtra64 = 16;
constexpr unsigned DistancePeekExtra = 14;
constexpr unsigned CodeLengthPeekExtra = 7;

// The order in which a dynamic block header sends the code lengths of the
// code-length alphabet (RFC 1951, 3.2.7): the ones most often used come first,
// so that trailing zeros can be left out (HCLEN).
constexpr std::array<std::uint8_t, CodeLengthCount> CodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
// Code-length symbols 16, 17 and 18 are followed by 2, 3 and 7 extra bits.
constexpr std::array<std::uint8_t, CodeLengthCount> CodeLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                       0, 0, 0, 0, 0, 0, 2, 3, 7};

struct TExtraTables {
  std::array<std::uint8_t, FixedLiteralCount> Literal{};
  std::array<std::uint8_t, MaxDistanceCodes64> Distance{};
};

// Extra bits per symbol as the decode tables store them. Distance symbols 30
// and 31 get their Deflate64 extra bits in both variants; plain Deflate
// rejects them by symbol.
constexpr TExtraTables MakeExtraTables(bool deflate64) {
  TExtraTables t{};
  for (unsigned i = 0; i < LengthSymbolCount; ++i) {
    t.Literal[EndOfBlock + 1 + i] = LengthExtra[i];
  }
  if (deflate64) {
    t.Literal[LastLengthSymbol] = Length64Extra;
  }
  for (unsigned i = 0; i < MaxDistanceCodes64; ++i) {
    t.Distance[i] = DistanceExtra[i];
  }
  return t;
}
constexpr TExtraTables ExtraDeflate = MakeExtraTables(false);
constexpr TExtraTables ExtraDeflate64 = MakeExtraTables(true);

// The fixed codes of BTYPE 1 (RFC 1951, 3.2.6): literal/length codes of 8 bits
// for 0..143, 9 bits for 144..255, 7 bits for 256..279 and 8 bits for
// 280..287; distance codes of 5 bits for all 32 symbols. Built once per process
// (the Deflate64 literal table differs only in the extra bits of symbol 285).
struct TFixedTables {
  TAbDfDecodeHuffmanTree Literal{9};
  TAbDfDecodeHuffmanTree Literal64{9};
  TAbDfDecodeHuffmanTree Distance{5};

  TFixedTables() {
    std::array<std::uint8_t, FixedLiteralCount> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, std::uint8_t{8});
    std::fill(lengths.begin() + 144, lengths.begin() + 256, std::uint8_t{9});
    std::fill(lengths.begin() + 256, lengths.begin() + 280, std::uint8_t{7});
    std::fill(lengths.begin() + 280, lengths.end(), std::uint8_t{8});
    Literal.Build(lengths, ExtraDeflate.Literal, TAbDfCodeKind::LiteralLengths);
    Literal64.Build(lengths, ExtraDeflate64.Literal, TAbDfCodeKind::LiteralLengths);
    std::array<std::uint8_t, MaxDistanceCodes64> distances{};
    distances.fill(5);
    Distance.Build(distances, ExtraDeflate.Distance, TAbDfCodeKind::Distances);
  }
};

const TFixedTables &FixedTables() {
  static const TFixedTables tables; // thread-safe initialisation
  return tables;
}

} // namespace

// ---------------------------------------------------------------------------
// TAbDfInBitStream
// ---------------------------------------------------------------------------

TAbDfInBitStream::TAbDfInBitStream(TStream &source) : FSource(source) {}

void TAbDfInBitStream::EnsureInput() {
  if (FBufEnd - FBufPos >= 4 || FSourceDone) {
    return;
  }
  const std::size_t left = FBufEnd - FBufPos;
  std::memmove(FBuffer.data(), FBuffer.data() + FBufPos, left);
  FBufPos = 0;
  FBufEnd = left;
  // Fill the buffer as far as the source goes, whatever sizes its reads have.
  while (FBufEnd < BufferSize) {
    const std::size_t n = FSource.Read(std::span(FBuffer).subspan(FBufEnd, BufferSize - FBufEnd));
    if (n == 0) {
      FSourceDone = true;
      break;
    }
    FBufEnd += n;
    FBytesRead += n;
  }
  if (FSourceDone) {
    // The zero padding up to a multiple of 4 bytes, in the slack behind the
    // buffer proper.
    const auto pad = static_cast<std::size_t>((4 - FBytesRead % 4) % 4);
    std::memset(FBuffer.data() + FBufEnd, 0, pad);
    FBufEnd += pad;
  }
}

std::uint32_t TAbDfInBitStream::NextWord(unsigned &bits) {
  EnsureInput();
  const std::byte *p = FBuffer.data() + FBufPos;
  if (FBufEnd - FBufPos >= 4) {
    bits = 32;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  // The end of the input: fewer than 4 bytes can be left only after a stored
  // block has moved the byte position off the 4-byte grid.
  const std::size_t avail = FBufEnd - FBufPos;
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < avail; ++i) {
    word |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  }
  bits = static_cast<unsigned>(8 * avail);
  return word;
}

std::uint32_t TAbDfInBitStream::PeekBits(unsigned count) {
  if (count <= FBitsLeft) {
    return static_cast<std::uint32_t>(FBitBuffer & LowMask(count));
  }
  unsigned bits = 0;
  const std::uint64_t next = NextWord(bits);
  return static_cast<std::uint32_t>((FBitBuffer | (next << FBitsLeft)) & LowMask(count));
}

void TAbDfInBitStream::DiscardBits(unsigned count) {
  if (count <= FBitsLeft) {
    FBitBuffer = static_cast<std::uint32_t>(std::uint64_t{FBitBuffer} >> count);
    FBitsLeft -= count;
    return;
  }
  count -= FBitsLeft;
  unsigned bits = 0;
  const std::uint64_t next = NextWord(bits);
  if (count > bits) {
    Fail("unexpected end of data");
  }
  FBufPos += bits / 8;
  FBitBuffer = static_cast<std::uint32_t>(next >> count);
  FBitsLeft = bits - count;
}

std::uint32_t TAbDfInBitStream::ReadBits(unsigned count) {
  const std::uint32_t value = PeekBits(count);
  DiscardBits(count);
  return value;
}

void TAbDfInBitStream::AlignToByte() {
  DiscardBits(FBitsLeft % 8);
}

std::size_t TAbDfInBitStream::ReadBytes(std::span<std::byte> buffer) {
  std::size_t done = 0;
  // Whole bytes still in the bit buffer come first (after AlignToByte the bit
  // count is a multiple of 8).
  while (done < buffer.size() && FBitsLeft >= 8) {
    buffer[done++] = static_cast<std::byte>(FBitBuffer & 0xFFu);
    FBitBuffer >>= 8;
    FBitsLeft -= 8;
  }
  while (done < buffer.size()) {
    if (FBufPos == FBufEnd) {
      EnsureInput();
      if (FBufPos == FBufEnd) {
        break;
      }
    }
    const std::size_t n = std::min(buffer.size() - done, FBufEnd - FBufPos);
    std::memcpy(buffer.data() + done, FBuffer.data() + FBufPos, n);
    FBufPos += n;
    done += n;
  }
  return done;
}

// ---------------------------------------------------------------------------
// TAbDfDecodeHuffmanTree
// ---------------------------------------------------------------------------

TAbDfDecodeHuffmanTree::TAbDfDecodeHuffmanTree(unsigned tableBits)
    : FTable(std::size_t{1} << tableBits, Unassigned), FTableBits(tableBits) {}

void TAbDfDecodeHuffmanTree::Build(std::span<const std::uint8_t> lengths, std::span<const std::uint8_t> extraBits,
                                   TAbDfCodeKind kind) {
  // A canonical Huffman code (RFC 1951, 3.2.2) is fixed by its code lengths
  // alone: codes of one length are consecutive integers in symbol order, and
  // the first code of each length follows the last code of the length before,
  // shifted left by one.
  if (lengths.size() > extraBits.size() || lengths.size() > 0xFFFFu) {
    Fail("alphabet too large");
  }
  std::array<unsigned, MaxCodeLength + 1> count{};
  for (const std::uint8_t len : lengths) {
    if (len > FTableBits) {
      Fail("code length too long");
    }
    ++count[len];
  }
  unsigned maxLength = 0;
  for (unsigned len = 1; len <= MaxCodeLength; ++len) {
    if (count[len] != 0) {
      maxLength = len;
    }
  }

  // Check that the lengths describe a prefix code: left counts the codes of
  // the current length still free. Below zero the set is over-subscribed (no
  // decoder could tell the codes apart); above zero at the end it is
  // incomplete (some bit patterns mean nothing).
  int left = 1;
  for (unsigned len = 1; len <= MaxCodeLength; ++len) {
    left = 2 * left - static_cast<int>(count[len]);
    if (left < 0) {
      Fail("over-subscribed code lengths");
    }
  }
  if (left > 0) {
    // zlib accepts exactly these incomplete sets: a literal/length or distance
    // code of a single one-bit code (an encoder may send one symbol), and a
    // distance code with no code at all (a block of literals only). Decoding
    // an unused pattern fails later.
    const bool single = maxLength == 1;
    const bool allowed = kind == TAbDfCodeKind::Incomplete || (kind == TAbDfCodeKind::LiteralLengths && single) ||
                         (kind == TAbDfCodeKind::Distances && (single || maxLength == 0));
    if (!allowed) {
      Fail(maxLength == 0 ? "no codes" : "incomplete code lengths");
    }
  }

  FAlphabetSize = lengths.size();
  FMaxLength = maxLength;
  FMask = static_cast<std::uint32_t>(LowMask(maxLength));
  const std::size_t tableSize = std::size_t{1} << maxLength;
  if (left > 0) {
    std::fill_n(FTable.begin(), tableSize, Unassigned);
  }

  // The first code of each length: one past the last code of the length
  // before, shifted left by one.
  std::array<std::uint32_t, MaxCodeLength + 1> nextCode{};
  std::uint32_t code = 0;
  for (unsigned len = 1; len <= MaxCodeLength; ++len) {
    nextCode[len] = code;
    code = (code + count[len]) << 1;
  }

  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned len = lengths[symbol];
    if (len == 0) {
      continue;
    }
    // The code goes out most significant bit first, the table is indexed by
    // bits in arrival order: reverse it.
    std::uint32_t value = nextCode[len]++;
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < len; ++i) {
      reversed = (reversed << 1) | (value & 1u);
      value >>= 1;
    }
    const std::uint32_t entry = (static_cast<std::uint32_t>(symbol) << 16) | (len << 8) | extraBits[symbol];
    // Every index whose low len bits are the code, whatever bits follow.
    for (std::size_t i = reversed; i < tableSize; i += std::size_t{1} << len) {
      FTable[i] = entry;
    }
  }
}

// ---------------------------------------------------------------------------
// TAbDfOutputWindow
// ---------------------------------------------------------------------------

namespace {
// Deflate reaches back at most 32 KiB and copies at most 258 bytes; Deflate64
// reaches back 64 KiB and copies up to 65538 bytes. The buffer ends one longest
// match past the write point.
constexpr std::size_t WritePoint = 65536;
constexpr std::size_t WritePoint64 = 98304;
constexpr std::size_t SlideCount = 32768;
constexpr std::size_t LongestMatch = 258;
constexpr std::size_t LongestMatch64 = 65538;
} // namespace

TAbDfOutputWindow::TAbDfOutputWindow(TStream &target, bool deflate64, std::int64_t limit)
    : FTarget(target), FBuffer(deflate64 ? WritePoint64 + LongestMatch64 : WritePoint + LongestMatch),
      FWritePoint(deflate64 ? WritePoint64 : WritePoint), FSlideCount(SlideCount), FStop(FWritePoint),
      FLimitGiven(limit), FLimit(static_cast<std::uint64_t>(std::max<std::int64_t>(limit, 0))) {
  UpdateStop();
}

void TAbDfOutputWindow::UpdateStop() noexcept {
  // One byte past the limit is enough to know that the output passed it.
  FStop = static_cast<std::size_t>(std::min<std::uint64_t>(FWritePoint, Allowed() + 1));
}

void TAbDfOutputWindow::WriteOut(std::size_t count) {
  FTargetFailed = true;
  if (count > Allowed()) {
    // The output has passed the limit: the bytes up to it go out, and
    // nothing after them.
    FTarget.WriteBuffer(std::span(FBuffer).first(static_cast<std::size_t>(Allowed())));
    throw EAbZipBadSize::Longer(FLimitGiven);
  }
  FTarget.WriteBuffer(std::span(FBuffer).first(count));
  FWritten += count;
  FTargetFailed = false;
}

void TAbDfOutputWindow::Slide() {
  if (FPosition > Allowed()) {
    WriteOut(FPosition); // raises
  }
  // What stays behind is at least the write point less the slide count:
  // 32 KiB, or 64 KiB for Deflate64, the longest distance of each.
  WriteOut(FSlideCount);
  std::memmove(FBuffer.data(), FBuffer.data() + FSlideCount, FPosition - FSlideCount);
  FPosition -= FSlideCount;
  UpdateStop();
}

void TAbDfOutputWindow::AddMatch(unsigned length, unsigned distance) {
  // Until the first slide the buffer holds all output; after it, it holds at
  // least the longest distance. So a distance beyond the position reaches
  // before the first byte of output.
  if (distance > FPosition) {
    Fail("distance too far back");
  }
  std::byte *dest = FBuffer.data() + FPosition;
  const std::byte *from = dest - distance;
  FPosition += length;
  if (distance >= length) {
    std::memcpy(dest, from, length);
    return;
  }
  // The copy overlaps its own output: it repeats the last distance bytes.
  // Copy in pieces that never overlap; each doubles what the next may take.
  if (distance == 1) {
    std::memset(dest, static_cast<int>(*from), length);
    return;
  }
  while (length > 0) {
    const auto n = std::min<std::size_t>(length, static_cast<std::size_t>(dest - from));
    std::memcpy(dest, from, n);
    dest += n;
    length -= static_cast<unsigned>(n);
  }
}

void TAbDfOutputWindow::AddBytes(std::span<const std::byte> bytes) noexcept {
  std::memcpy(FBuffer.data() + FPosition, bytes.data(), bytes.size());
  FPosition += bytes.size();
}

void TAbDfOutputWindow::Flush() {
  if (FPosition > 0 && !FTargetFailed) {
    WriteOut(FPosition);
    FPosition = 0;
  }
}

// ---------------------------------------------------------------------------
// Inflate
// ---------------------------------------------------------------------------

namespace {

class TInflater {
public:
  TInflater(TStream &source, TStream &target, bool deflate64, std::int64_t outputLimit)
      : FIn(source), FOut(target, deflate64, outputLimit), FDeflate64(deflate64),
        FExtra(deflate64 ? ExtraDeflate64 : ExtraDeflate) {}

  void Run();
  TAbDfOutputWindow &Output() noexcept { return FOut; }

private:
  void StoredBlock();
  void DynamicHeader();
  void DecodeBlock(const TAbDfDecodeHuffmanTree &literals, const TAbDfDecodeHuffmanTree &distances);

  TAbDfInBitStream FIn;
  TAbDfOutputWindow FOut;
  bool FDeflate64;
  const TExtraTables &FExtra;
  TAbDfDecodeHuffmanTree FCodeLengths{7};
  TAbDfDecodeHuffmanTree FLiterals{TAbDfDecodeHuffmanTree::MaxCodeLength};
  TAbDfDecodeHuffmanTree FDistances{TAbDfDecodeHuffmanTree::MaxCodeLength};
};

void TInflater::Run() {
  // Each block starts with BFINAL (1 bit: this is the last block) and BTYPE
  // (2 bits: how the block is coded).
  bool last = false;
  while (!last) {
    last = FIn.ReadBits(1) != 0;
    switch (FIn.ReadBits(2)) {
    case 0:
      StoredBlock();
      break;
    case 1: {
      const TFixedTables &fixed = FixedTables();
      DecodeBlock(FDeflate64 ? fixed.Literal64 : fixed.Literal, fixed.Distance);
      break;
    }
    case 2:
      DynamicHeader();
      DecodeBlock(FLiterals, FDistances);
      break;
    default:
      Fail("invalid block type");
    }
  }
}

void TInflater::StoredBlock() {
  // A stored block (RFC 1951, 3.2.4): the rest of the current byte is
  // skipped, then LEN and its ones' complement NLEN (16 bits each, least
  // significant byte first) and LEN bytes of raw data. NLEN is the block's
  // only check: a mismatch means the data is not what we think it is.
  FIn.AlignToByte();
  const std::uint32_t len = FIn.ReadBits(16);
  const std::uint32_t nlen = FIn.ReadBits(16);
  if (nlen != (len ^ 0xFFFFu)) {
    Fail("stored block length check failed");
  }
  std::array<std::byte, 16 * 1024> buffer;
  std::size_t left = len;
  while (left > 0) {
    const std::size_t want = std::min(left, buffer.size());
    const std::size_t got = FIn.ReadBytes(std::span(buffer).first(want));
    // Bytes that did arrive are output before the shortage is reported.
    std::size_t done = 0;
    while (done < got) {
      FOut.MakeRoom();
      const std::size_t n = std::min(got - done, FOut.Room());
      FOut.AddBytes(std::span(buffer).subspan(done, n));
      done += n;
    }
    if (got < want) {
      Fail("unexpected end of data in stored block");
    }
    left -= got;
  }
}

void TInflater::DynamicHeader() {
  // A dynamic block (RFC 1951, 3.2.7) sends its two codes as code lengths,
  // which are themselves Huffman coded with a third, small code:
  //   HLIT  (5 bits)  literal/length code lengths sent, less 257
  //   HDIST (5 bits)  distance code lengths sent, less 1
  //   HCLEN (4 bits)  code-length code lengths sent, less 4
  // then HCLEN + 4 lengths of 3 bits in CodeLengthOrder, then HLIT + HDIST
  // code lengths coded with the code-length code.
  const unsigned nlen = FIn.ReadBits(5) + 257;
  const unsigned ndist = FIn.ReadBits(5) + 1;
  const unsigned ncode = FIn.ReadBits(4) + 4;
  // Symbols 286 and 287 never occur, nor do distance symbols 30 and 31 in
  // plain Deflate: a header that declares them is corrupt.
  if (nlen > MaxLiteralCodes) {
    Fail("too many literal/length codes");
  }
  if (ndist > (FDeflate64 ? MaxDistanceCodes64 : MaxDistanceCodes)) {
    Fail("too many distance codes");
  }

  std::array<std::uint8_t, CodeLengthCount> codeLengths{};
  for (unsigned i = 0; i < ncode; ++i) {
    codeLengths[CodeLengthOrder[i]] = static_cast<std::uint8_t>(FIn.ReadBits(3));
  }
  // Deflate (zlib's rule) refuses incomplete code sets when the tables are
  // built, but for the two forms zlib itself writes; Deflate64 accepts them
  // and fails only on a code that has no symbol, once decoding meets it.
  const auto kind = [this](TAbDfCodeKind deflateKind) { return FDeflate64 ? TAbDfCodeKind::Incomplete : deflateKind; };
  FCodeLengths.Build(codeLengths, CodeLengthExtra, kind(TAbDfCodeKind::CodeLengths));

  // The code-length alphabet: 0..15 are lengths; 16 repeats the previous
  // length 3..6 times (2 extra bits); 17 gives 3..10 zeros (3 extra bits); 18
  // gives 11..138 zeros (7 extra bits). Repeats may run from the literal/length
  // lengths on into the distance lengths, but not past their end.
  std::array<std::uint8_t, MaxLiteralCodes + MaxDistanceCodes64> lengths{};
  const unsigned total = nlen + ndist;
  const unsigned peek = FCodeLengths.MaxLength() + CodeLengthPeekExtra;
  unsigned have = 0;
  while (have < total) {
    const std::uint32_t bits = FIn.PeekBits(peek);
    const std::uint32_t entry = FCodeLengths.Lookup(bits);
    if (entry == TAbDfDecodeHuffmanTree::Unassigned) {
      Fail("invalid code-length code");
    }
    const unsigned codeLen = TAbDfDecodeHuffmanTree::CodeLength(entry);
    const unsigned extra = TAbDfDecodeHuffmanTree::ExtraBits(entry);
    const std::uint32_t symbol = TAbDfDecodeHuffmanTree::Symbol(entry);
    FIn.DiscardBits(codeLen + extra);
    const auto value = static_cast<unsigned>((bits >> codeLen) & LowMask(extra));
    if (symbol < 16) {
      lengths[have++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    unsigned repeat = 0;
    switch (symbol) {
    case 16:
      if (have == 0) {
        Fail("length repeat with no previous length");
      }
      repeated = lengths[have - 1];
      repeat = 3 + value;
      break;
    case 17:
      repeat = 3 + value;
      break;
    case 18:
      repeat = 11 + value;
      break;
    default:
      Fail("invalid code-length symbol");
    }
    if (have + repeat > total) {
      Fail("length repeat past the end of the lengths");
    }
    std::fill_n(lengths.begin() + have, repeat, repeated);
    have += repeat;
  }

  // Without a code for end-of-block the block could never end. Deflate64
  // decodes such a block until its data fails, writing what it decoded.
  if (lengths[EndOfBlock] == 0 && !FDeflate64) {
    Fail("missing end-of-block code");
  }
  const std::span<const std::uint8_t> all(lengths);
  FLiterals.Build(all.first(nlen), std::span(FExtra.Literal).first(nlen), kind(TAbDfCodeKind::LiteralLengths));
  FDistances.Build(all.subspan(nlen, ndist), std::span(FExtra.Distance).first(ndist), kind(TAbDfCodeKind::Distances));
}

void TInflater::DecodeBlock(const TAbDfDecodeHuffmanTree &literals, const TAbDfDecodeHuffmanTree &distances) {
  // The data of a compressed block: literal/length symbols until end-of-block;
  // a length symbol is followed by its extra bits, a distance symbol and the
  // distance's extra bits. One peek covers a code and its extra bits.
  const unsigned literalPeek = literals.MaxLength() + (FDeflate64 ? LiteralPeekExtra64 : LiteralPeekExtra);
  const unsigned distancePeek = distances.MaxLength() + DistancePeekExtra;
  const unsigned distanceLimit = FDeflate64 ? MaxDistanceCodes64 : MaxDistanceCodes;
  for (;;) {
    FOut.MakeRoom();
    std::uint32_t bits = FIn.PeekBits(literalPeek);
    std::uint32_t entry = literals.Lookup(bits);
    if (entry == TAbDfDecodeHuffmanTree::Unassigned) {
      Fail("invalid literal/length code");
    }
    unsigned codeLen = TAbDfDecodeHuffmanTree::CodeLength(entry);
    unsigned extra = TAbDfDecodeHuffmanTree::ExtraBits(entry);
    std::uint32_t symbol = TAbDfDecodeHuffmanTree::Symbol(entry);
    FIn.DiscardBits(codeLen + extra);
    if (symbol < EndOfBlock) {
      FOut.AddLiteral(static_cast<std::uint8_t>(symbol));
      continue;
    }
    if (symbol == EndOfBlock) {
      return;
    }
    if (symbol > LastLengthSymbol) {
      Fail("invalid literal/length symbol");
    }
    const unsigned lengthBase =
        (FDeflate64 && symbol == LastLengthSymbol) ? Length64Base : LengthBase[symbol - EndOfBlock - 1];
    const auto length = lengthBase + static_cast<unsigned>((bits >> codeLen) & LowMask(extra));

    bits = FIn.PeekBits(distancePeek);
    entry = distances.Lookup(bits);
    if (entry == TAbDfDecodeHuffmanTree::Unassigned) {
      Fail("invalid distance code");
    }
    codeLen = TAbDfDecodeHuffmanTree::CodeLength(entry);
    extra = TAbDfDecodeHuffmanTree::ExtraBits(entry);
    symbol = TAbDfDecodeHuffmanTree::Symbol(entry);
    if (symbol >= distanceLimit) {
      Fail("invalid distance symbol");
    }
    FIn.DiscardBits(codeLen + extra);
    const auto distance = DistanceBase[symbol] + static_cast<unsigned>((bits >> codeLen) & LowMask(extra));
    FOut.AddMatch(length, distance);
  }
}

} // namespace

void Inflate(TStream &source, TStream &target, bool deflate64, std::int64_t outputLimit) {
  // The decoder state is large (input buffer, window and tables: a few hundred
  // KiB), so it lives on the heap.
  const auto inflater = std::make_unique<TInflater>(source, target, deflate64, outputLimit);
  try {
    inflater->Run();
  } catch (...) {
    // Whatever was decoded before the failure still goes to the target.
    inflater->Output().Flush();
    throw;
  }
  inflater->Output().Flush();
}

} // namespace velmora::archive
