/*
 * Writes a ZIP archive in which every entry uses the traditional ZIP encryption. Add appends to
 * FArchive a local header, a 12-byte encryption header, the stored or Deflate bytes and a data
 * descriptor, and appends the matching central header to FCentral. With a sink set, each finished
 * entry is passed on and cleared, and FFlushed counts the bytes that left. Finish adds the seek
 * index entry when stored entries recorded one, then the central directory and end record. The
 * helpers turn time arguments into DOS stamps, choose between storing and Deflate by extension,
 * check entry names and supply random bytes, either from the system or from a seed. Without Zip64,
 * entries are capped at 65535 and sizes and offsets at 4 GiB.
 */
#include "PackageWriter.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <zlib.h>

#include "Portable.h"
#include "archive/AbCrc32.h"
#include "util/Ascii.h"
#include "util/Unicode.h"

namespace velmora::pack {

namespace {

constexpr std::uint32_t LocalHeaderSignature = 0x04034B50u;
constexpr std::uint32_t DataDescriptorSignature = 0x08074B50u;
constexpr std::uint32_t CentralHeaderSignature = 0x02014B50u;
constexpr std::uint32_t EndOfCentralDirectorySignature = 0x06054B50u;
// Bit 0 marks encryption and bit 3 a data descriptor. Bits 1 and 2 set to 1 and 0 mark maximum
// Deflate compression.
constexpr std::uint16_t Flags = 0x000B;
constexpr std::uint16_t StoredFlags = 0x0009; // the compression bits mean nothing for method 0
constexpr std::uint16_t Version = 21;         // 2.1; high byte 0: MS-DOS
constexpr std::uint16_t MethodDeflate = 8;
constexpr std::uint16_t MethodStored = 0;
// Set for names that are not plain ASCII: the name is UTF-8, not code page 437.
constexpr std::uint16_t Utf8NameFlag = 0x0800;

// Formats that carry their own compression: Deflate gains next to nothing on
// them, and media players read them at any offset.
constexpr std::string_view CompressedExtensions[] = {
    // audio
    "mp3", "ogg", "oga", "opus", "m4a", "aac", "flac", "weba", "spx",
    // video
    "webm", "mp4", "m4v", "mov", "mkv", "ogv", "avi", "mpg", "mpeg", "3gp",
    // images
    "png", "jpg", "jpeg", "gif", "webp", "avif", "heic", "jxl",
    // fonts
    "woff", "woff2",
    // archives and compressed files
    "zip", "gz", "tgz", "bz2", "xz", "7z", "zst", "br", "rar", "jar", "apk", "docx", "xlsx", "pptx", "odt", "ods",
    "odp", "epub"};
// The MS-DOS archive attribute bit, stored as the external attributes.
constexpr std::uint32_t AttributeArchive = 0x20;
// The traditional ZIP encryption puts 12 bytes ahead of each entry's data.
constexpr std::size_t EncryptionHeaderSize = 12;
constexpr std::uint64_t Limit32 = 0xFFFFFFFFu;
// The end record stores entry counts in 16-bit fields.
constexpr std::size_t MaxEntries = 0xFFFF;

// Helpers that append little-endian values; Set32 instead overwrites 4 bytes already written at a
// given index.
void Put16(std::vector<std::byte> &out, std::uint16_t v) {
  out.push_back(static_cast<std::byte>(v & 0xFF));
  out.push_back(static_cast<std::byte>(v >> 8));
}
void Put32(std::vector<std::byte> &out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}
void Set32(std::vector<std::byte> &out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[at + static_cast<std::size_t>(i)] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
  }
}
void PutText(std::vector<std::byte> &out, std::string_view text) {
  const auto *p = reinterpret_cast<const std::byte *>(text.data());
  out.insert(out.end(), p, p + text.size());
}

// The traditional PKWARE encryption's three keys, set up from the password;
// each plain byte goes through them after it is encrypted.
class TZipCryptor {
public:
  // The keys start from the fixed constants of the format, and each password byte is stirred into
  // them.
  explicit TZipCryptor(std::string_view password) {
    for (const char c : password) {
      Update(static_cast<std::uint8_t>(c));
    }
  }
  [[nodiscard]] TSeekIndex::TKeys Keys() const noexcept { return {FKey0, FKey1, FKey2}; }
  void Encrypt(std::span<std::byte> bytes) noexcept {
    for (std::byte &b : bytes) {
      const auto plain = std::to_integer<std::uint8_t>(b);
      // The keystream byte comes only from key 2: t is (key2 | 2) & 0xFFFF, and the byte is the
      // low 8 bits of (t * (t ^ 1)) >> 8.
      const std::uint32_t t = (FKey2 | 2u) & 0xFFFFu;
      b = static_cast<std::byte>(plain ^ static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8));
      // The keys advance with the plain byte, so decrypting at an offset needs the key state at
      // that offset. This is what the seek index snapshots provide.
      Update(plain);
    }
  }

private:
  void Update(std::uint8_t b) noexcept {
    FKey0 = archive::AbCrc32Step(FKey0, b);
    FKey1 = (FKey1 + (FKey0 & 0xFFu)) * 134775813u + 1u;
    FKey2 = archive::AbCrc32Step(FKey2, static_cast<std::uint8_t>(FKey1 >> 24));
  }
  std::uint32_t FKey0 = 0x12345678u;
  std::uint32_t FKey1 = 0x23456789u;
  std::uint32_t FKey2 = 0x34567890u;
};

// Raw Deflate (no zlib header) of data at level 9, appended to out.
void DeflateInto(std::vector<std::byte> &out, std::span<const std::byte> data) {
  z_stream zs{};
  // Negative window bits give raw Deflate with no zlib header or trailer, which ZIP method 8
  // requires.
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("cannot start the Deflate compressor");
  }
  const std::size_t start = out.size();
  // deflateBound sizes the output so that one Z_FINISH call can finish; the output is trimmed to
  // the real size afterwards.
  const uLong bound = deflateBound(&zs, static_cast<uLong>(data.size()));
  out.resize(start + bound);
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<std::byte *>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data() + start);
  zs.avail_out = static_cast<uInt>(bound);
  const int rc = deflate(&zs, Z_FINISH);
  const uLong produced = zs.total_out;
  // The compressor is freed before rc is checked, so it is freed on failure too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    throw std::runtime_error("the Deflate compressor failed");
  }
  out.resize(start + produced);
}

class TSystemRandom final : public TRandomBytes {
public:
  void Fill(std::span<std::byte> out) override { FillSystemRandom(out); }
};

// SplitMix64: a fixed sequence for a seed.
class TSeededRandom final : public TRandomBytes {
public:
  explicit TSeededRandom(std::uint64_t seed) : FState(seed) {}
  void Fill(std::span<std::byte> out) override {
    for (std::byte &b : out) {
      // Each output byte takes one SplitMix64 step and keeps only the low byte, so the same seed
      // always yields the same encryption headers and the same archive bytes.
      FState += 0x9E3779B97F4A7C15u;
      std::uint64_t z = FState;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      b = static_cast<std::byte>((z ^ (z >> 31)) & 0xFF);
    }
  }

private:
  std::uint64_t FState;
};

using namespace std::chrono;

// 1980-01-01T00:00:00Z and 2107-12-31T23:59:58Z, the range of DOS time stamps.
const std::int64_t DosFirst = sys_seconds(sys_days(year(1980) / January / 1)).time_since_epoch().count();
// Ends at second 58 because DOS time stores seconds in 2-second steps.
const std::int64_t DosLast = sys_seconds(sys_days(year(2107) / December / 31) + hours(23) + minutes(59) + seconds(58))
                                 .time_since_epoch()
                                 .count();

// The digits of text from pos, exactly count of them.
std::optional<int> TakeDigits(std::string_view text, std::size_t &pos, std::size_t count) {
  // Exactly count digits are needed, and pos moves only on success: "12ab" with count 2 gives 12
  // and moves pos by 2.
  if (pos + count > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool TakeChar(std::string_view text, std::size_t &pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Accepts YYYY-MM-DD, optionally followed by 'T' or a space and HH:MM with optional :SS, then an
// optional 'Z', and nothing more, all read as UTC. ymd.ok() rejects days such as month 2, day 30,
// and a seconds value of 60 is rejected.
std::optional<std::int64_t> ParseIsoTime(std::string_view text) {
  std::size_t pos = 0;
  const auto y = TakeDigits(text, pos, 4);
  if (!y || !TakeChar(text, pos, '-')) {
    return std::nullopt;
  }
  const auto mo = TakeDigits(text, pos, 2);
  if (!mo || !TakeChar(text, pos, '-')) {
    return std::nullopt;
  }
  const auto d = TakeDigits(text, pos, 2);
  if (!d) {
    return std::nullopt;
  }
  const year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) {
    return std::nullopt;
  }
  int h = 0;
  int mi = 0;
  int s = 0;
  // Once the separator is there, hours and minutes are both required.
  if (TakeChar(text, pos, 'T') || TakeChar(text, pos, ' ')) {
    const auto hh = TakeDigits(text, pos, 2);
    const bool colon = hh && TakeChar(text, pos, ':');
    const auto mm = colon ? TakeDigits(text, pos, 2) : std::nullopt;
    if (!mm) {
      return std::nullopt;
    }
    h = *hh;
    mi = *mm;
    if (TakeChar(text, pos, ':')) {
      const auto ss = TakeDigits(text, pos, 2);
      if (!ss) {
        return std::nullopt;
      }
      s = *ss;
    }
    if (h > 23 || mi > 59 || s > 59) {
      return std::nullopt;
    }
  }
  // Any suffix other than 'Z', such as an offset like +02:00, leaves pos short of the end and is
  // rejected.
  TakeChar(text, pos, 'Z');
  if (pos != text.size()) {
    return std::nullopt;
  }
  return sys_seconds(sys_days(ymd) + hours(h) + minutes(mi) + seconds(s)).time_since_epoch().count();
}

} // namespace

std::unique_ptr<TRandomBytes> MakeRandomSource() {
  // A set, non-empty variable makes the random bytes deterministic. Anything but a whole decimal
  // number throws, and an empty value counts as unset.
  if (const char *seed = std::getenv("VELMORA_PACK_TEST_SEED"); seed != nullptr && *seed != '\0') {
    std::uint64_t value = 0;
    const char *end = seed + std::char_traits<char>::length(seed);
    const auto [ptr, ec] = std::from_chars(seed, end, value);
    if (ec != std::errc() || ptr != end) {
      throw std::runtime_error("VELMORA_PACK_TEST_SEED must be a decimal number");
    }
    return std::make_unique<TSeededRandom>(value);
  }
  return std::make_unique<TSystemRandom>();
}

TDosDateTime DosDateTimeOf(std::int64_t unixTime) {
  // Times outside the DOS range become the first or last stamp it can hold.
  const std::int64_t t = std::clamp(unixTime, DosFirst, DosLast);
  const sys_seconds stamp{seconds(t)};
  const sys_days day = floor<days>(stamp);
  const year_month_day ymd{day};
  const hh_mm_ss hms{stamp - day};
  TDosDateTime dos;
  // The date packs year - 1980 in bits 9-15, the month in bits 5-8 and the day in bits 0-4. The
  // time packs hours in bits 11-15, minutes in bits 5-10 and seconds / 2 in bits 0-4, so 13:45:31
  // gives 26624 + 1440 + 15 = 28079.
  dos.Date = static_cast<std::uint16_t>((static_cast<int>(ymd.year()) - 1980) << 9 |
                                        static_cast<int>(static_cast<unsigned>(ymd.month())) << 5 |
                                        static_cast<int>(static_cast<unsigned>(ymd.day())));
  dos.Time =
      static_cast<std::uint16_t>(hms.hours().count() << 11 | hms.minutes().count() << 5 | hms.seconds().count() / 2);
  return dos;
}

std::int64_t ParseTimeArgument(std::string_view text) {
  std::optional<std::int64_t> value;
  if (text.empty()) {
    throw std::invalid_argument("the time is empty");
  }
  // A leading '@' forces seconds. Without it, a text of only digits is still read as seconds and
  // never as a date, and only other texts go to ParseIsoTime.
  const std::string_view digits = !text.empty() && text.front() == '@' ? text.substr(1) : text;
  std::int64_t number = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The emptiness test makes "@" alone fail instead of reading zero.
  if (!digits.empty() && ec == std::errc() && ptr == digits.data() + digits.size()) {
    value = number;
  } else if (text.front() != '@') {
    value = ParseIsoTime(text);
  }
  if (!value) {
    throw std::invalid_argument("'" + std::string(text) +
                                "' is no time: give seconds since 1970 (UTC) or YYYY-MM-DD[THH:MM[:SS]] (UTC)");
  }
  if (*value < DosFirst || *value > DosLast) {
    throw std::invalid_argument("'" + std::string(text) +
                                "' lies outside the times a ZIP archive can store (1980-01-01 to 2107-12-31)");
  }
  return *value;
}

// The extension is whatever follows the last dot, when that dot lies after the last slash,
// compared without regard to case. "a/Photo.JPG" is stored uncompressed, while "dir.v2/readme" and
// "name." are compressed.
bool StoresUncompressed(std::string_view name) noexcept {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return false;
  }
  const std::string_view extension = name.substr(dot + 1);
  return std::any_of(std::begin(CompressedExtensions), std::end(CompressedExtensions),
                     [&](std::string_view known) { return SameText(known, extension); });
}

// An empty result means the name is acceptable. The 0xFFFF limit comes from the 16-bit name length
// field.
std::string EntryNameProblem(std::string_view name) {
  if (name.empty()) {
    return "the name is empty";
  }
  if (name.size() > 0xFFFF) {
    return "the name is longer than 65535 bytes";
  }
  if (!IsStrictUtf8(name)) {
    return "the name is not valid UTF-8";
  }
  if (name.find('\\') != std::string_view::npos) {
    return "the name contains a backslash";
  }
  return {};
}

void TPackageWriter::Add(std::string_view name, std::span<const std::byte> data, TDosDateTime stamp) {
  if (const std::string problem = EntryNameProblem(name); !problem.empty()) {
    throw std::runtime_error("'" + std::string(name) + "' cannot be stored: " + problem);
  }
  if (FCount >= MaxEntries) {
    throw std::runtime_error("more than 65535 entries: the limit of a ZIP archive without Zip64");
  }
  if (data.size() > Limit32) {
    throw std::runtime_error("'" + std::string(name) + "' is 4 GiB or larger: the limit of a ZIP entry without Zip64");
  }
  // The local header's offset in the whole archive, flushed bytes included; the central header
  // needs it as 32 bits, so it is checked before anything is written.
  const std::uint64_t offset = Size();
  const std::size_t headerStart = FArchive.size();
  if (offset > Limit32) {
    throw std::runtime_error("the package would outgrow 4 GiB, the limit of a ZIP archive without Zip64");
  }
  const std::uint32_t crc = archive::AbCrc32Of(data);
  const auto usize = static_cast<std::uint32_t>(data.size());

  Put32(FArchive, LocalHeaderSignature);
  Put16(FArchive, Version);
  const bool stored = StoresUncompressed(name);
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The UTF-8 flag is set only when some byte is 0x80 or above.
  const auto flags = static_cast<std::uint16_t>((stored ? StoredFlags : Flags) | (ascii ? 0 : Utf8NameFlag));
  const std::uint16_t method = stored ? MethodStored : MethodDeflate;
  Put16(FArchive, flags);
  Put16(FArchive, method);
  Put16(FArchive, stamp.Time);
  Put16(FArchive, stamp.Date);
  Put32(FArchive, crc);
  Put32(FArchive, 0); // compressed size, filled in below
  Put32(FArchive, usize);
  Put16(FArchive, static_cast<std::uint16_t>(name.size()));
  Put16(FArchive, 0);
  PutText(FArchive, name);

  // The encryption header, then the compressed bytes, encrypted as one stream.
  const std::size_t dataStart = FArchive.size();
  FArchive.resize(dataStart + EncryptionHeaderSize);
  const std::span<std::byte> header(FArchive.data() + dataStart, EncryptionHeaderSize);
  // Eleven random bytes come first. Because bit 3 is set, the check byte is the high byte of the
  // DOS time rather than of the CRC.
  FRandom.Fill(header.first(EncryptionHeaderSize - 1));
  header.back() = static_cast<std::byte>(stamp.Time >> 8);
  if (stored) {
    FArchive.insert(FArchive.end(), data.begin(), data.end());
  } else {
    DeflateInto(FArchive, data);
  }
  // The compressed size in a ZIP counts the 12-byte encryption header as well.
  const std::size_t csize = FArchive.size() - dataStart;
  if (csize > Limit32 || Size() > Limit32) {
    throw std::runtime_error("the package would outgrow 4 GiB, the limit of a ZIP archive without Zip64");
  }
  TZipCryptor cryptor(FPassword);
  const std::span<std::byte> encrypted = std::span(FArchive).subspan(dataStart);
  // Each key snapshot is taken before a Spacing-sized chunk, so a reader can start decrypting at
  // any multiple of Spacing in the plain bytes. N plain bytes give ceil(N / Spacing) snapshots.
  if (stored && data.size() >= TSeekIndex::MinimumSize) {
    // The keys at every index spacing of the plain bytes, as the reader's
    // keys stand once the encryption header is behind it.
    cryptor.Encrypt(encrypted.first(EncryptionHeaderSize));
    std::vector<TSeekIndex::TKeys> keys;
    for (std::size_t at = EncryptionHeaderSize; at < encrypted.size(); at += TSeekIndex::Spacing) {
      keys.push_back(cryptor.Keys());
      cryptor.Encrypt(encrypted.subspan(at, std::min<std::size_t>(TSeekIndex::Spacing, encrypted.size() - at)));
    }
    FSeekIndex.Add(std::string(name), usize, std::move(keys));
    // The index entry is stamped with the time of the last indexed entry.
    FSeekIndexStamp = stamp;
  } else {
    cryptor.Encrypt(encrypted);
  }
  // Offset 18 is the compressed size field: a 4-byte signature, five 2-byte fields, then the
  // 4-byte CRC.
  Set32(FArchive, headerStart + 18, static_cast<std::uint32_t>(csize));

  // Bit 3 requires the descriptor, which repeats the CRC and both sizes after the data.
  Put32(FArchive, DataDescriptorSignature);
  Put32(FArchive, crc);
  Put32(FArchive, static_cast<std::uint32_t>(csize));
  Put32(FArchive, usize);

  Put32(FCentral, CentralHeaderSignature);
  // Version made by, then version needed to extract.
  Put16(FCentral, Version);
  Put16(FCentral, Version);
  Put16(FCentral, flags);
  Put16(FCentral, method);
  Put16(FCentral, stamp.Time);
  Put16(FCentral, stamp.Date);
  Put32(FCentral, crc);
  Put32(FCentral, static_cast<std::uint32_t>(csize));
  Put32(FCentral, usize);
  Put16(FCentral, static_cast<std::uint16_t>(name.size()));
  Put16(FCentral, 0); // extra field
  Put16(FCentral, 0); // comment
  Put16(FCentral, 0); // disk number
  Put16(FCentral, 0); // internal attributes
  Put32(FCentral, AttributeArchive);
  Put32(FCentral, static_cast<std::uint32_t>(offset));
  PutText(FCentral, name);
  ++FCount;
  // With a sink, FArchive holds only the current entry, and FFlushed keeps offsets counted from
  // the archive's start.
  if (FSink) {
    FSink(FArchive);
    FFlushed += FArchive.size();
    FArchive.clear();
  }
}

std::vector<std::byte> TPackageWriter::Finish() {
  // The index is stored through Add, so it is encrypted like any other entry and meets the same
  // limits.
  if (!FSeekIndex.Empty()) {
    const std::string index = FSeekIndex.Bytes();
    FSeekIndex = {};
    Add(SeekIndexEntryName, std::as_bytes(std::span(index)), FSeekIndexStamp);
  }
  const std::uint64_t directoryOffset = Size();
  // Written as a subtraction so that the directory's end cannot overflow while it is being
  // checked.
  if (directoryOffset > Limit32 || FCentral.size() > Limit32 - directoryOffset) {
    throw std::runtime_error("the package would outgrow 4 GiB, the limit of a ZIP archive without Zip64");
  }
  FArchive.insert(FArchive.end(), FCentral.begin(), FCentral.end());
  Put32(FArchive, EndOfCentralDirectorySignature);
  Put16(FArchive, 0); // this disk
  Put16(FArchive, 0); // disk of the central directory
  // These counts fit 16 bits because Add refuses entry number 65536.
  Put16(FArchive, static_cast<std::uint16_t>(FCount));
  Put16(FArchive, static_cast<std::uint16_t>(FCount));
  Put32(FArchive, static_cast<std::uint32_t>(FCentral.size()));
  Put32(FArchive, static_cast<std::uint32_t>(directoryOffset));
  Put16(FArchive, 0); // comment length
  FCentral.clear();
  FCount = 0;
  if (FSink) {
    FSink(FArchive);
    FFlushed += FArchive.size();
    FArchive.clear();
    return {};
  }
  // Without a sink the whole archive is returned here; with one, an empty vector is returned and
  // the bytes have already gone to the sink.
  return std::move(FArchive);
}

} // namespace velmora::pack
