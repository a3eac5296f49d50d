/*
 * Writes ZIP archives byte by byte for tests. For each entry it deflates the data with zlib unless
 * told otherwise, and it can apply the traditional encryption. It then appends a local header, the
 * body and an optional data descriptor, while the matching central record collects in a separate
 * string. The central directory, an optional Zip64 end record and locator, and the end record
 * follow. Encryption header bytes come from a Mersenne Twister seeded by the caller, so one seed
 * always yields the same archive. Alongside: whole-file reading and writing with UTF-8 paths, a
 * shell runner that captures output, shell quoting, and a temporary folder removed on destruction.
 */
#include "support/TestZip.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <zlib.h>

#ifdef _WIN32
#include "util/WinText.h"
#endif

namespace velmora::testing {

// Low byte first, as ZIP fields are stored: Put16(0x1234) appends 0x34 then 0x12. Put32 and Put64
// build on this, low half first.
void Put16(std::string &out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string &out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::string &out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Starting zlib's crc32 from 0 gives the CRC-32 of the whole string; an empty string gives 0.
std::uint32_t Crc32Of(const std::string &data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

std::string DeflateRaw(const std::string &data, int level, int strategy) {
  z_stream zs{};
  // Negative window bits make zlib write raw Deflate, with no zlib header or Adler-32 trailer, as
  // ZIP entries store it.
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound plus some slack lets a single deflate call with Z_FINISH take all the input. Any
  // result other than Z_STREAM_END is thrown as an error.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  // The buffer was sized for the worst case; this cuts it to the bytes actually produced.
  out.resize(zs.total_out);
  return out;
}

namespace {
// The three-word key state of the traditional encryption. The initial values are fixed by that
// scheme and must not change.
struct TKeys {
  std::uint32_t K0 = 0x12345678u, K1 = 0x23456789u, K2 = 0x34567890u;
  // One byte of the reflected CRC-32 update, computed bit by bit without a table.
  static std::uint32_t Step(std::uint32_t crc, std::uint8_t b) {
    std::uint32_t c = (crc ^ b) & 0xFFu;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ (crc >> 8);
  }
  void Update(std::uint8_t b) {
    K0 = Step(K0, b);
    K1 = (K1 + (K0 & 0xFFu)) * 134775813u + 1u;
    K2 = Step(K2, static_cast<std::uint8_t>(K1 >> 24));
  }
  // The keystream byte depends only on the low 16 bits of K2.
  std::uint8_t Stream() const {
    const std::uint32_t t = (K2 | 2u) & 0xFFFFu;
    return static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8);
  }
};
} // namespace

// First the keys are primed with each password byte. Each output byte is then the plain byte XOR
// the keystream, and the keys are updated with the plain byte, so a reader must update with the
// byte it has just decrypted. An empty password leaves the keys at their initial values.
std::string TraditionalEncrypt(const std::string &plain, const std::string &password) {
  TKeys keys;
  for (const char c : password) {
    keys.Update(static_cast<std::uint8_t>(c));
  }
  std::string out(plain.size(), '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto p = static_cast<std::uint8_t>(plain[i]);
    out[i] = static_cast<char>(p ^ keys.Stream());
    keys.Update(p);
  }
  return out;
}

std::string MakeTestZip(const std::vector<TTestZipEntry> &entries, const TTestZipOptions &options, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string zip = options.Prefix;
  std::string central;
  for (const TTestZipEntry &e : entries) {
    // An override lets a test write a wrong CRC. Otherwise the CRC covers the plain Data, even
    // when RawData supplies the stored bytes.
    const std::uint32_t crc = e.Crc.value_or(Crc32Of(e.Data));
    // RawData wins. Otherwise method 8 deflates Data, and any other method stores Data unchanged.
    std::string body = e.RawData ? *e.RawData : (e.Method == 8 ? DeflateRaw(e.Data) : e.Data);
    std::uint16_t flags = e.ExtraFlags;
    // The 12-byte encryption header is random except its last byte, the check byte. With a data
    // descriptor (flag 0x0008) that byte is the high byte of Time, otherwise the high byte of the
    // CRC. For example, PackedEntry sets 0x0008 and the default Time is 0x6A3C, so the check byte
    // is 0x6A.
    if (e.Password) {
      flags |= 1;
      std::string header(12, '\0');
      for (char &c : header) {
        c = static_cast<char>(rng() & 0xFF);
      }
      const bool descriptor = (flags & 0x0008) != 0;
      header[11] = static_cast<char>(e.CheckByte.value_or(descriptor ? static_cast<std::uint8_t>(e.Time >> 8)
                                                                     : static_cast<std::uint8_t>(crc >> 24)));
      // Header and body are encrypted as one stream, so the key state carries over from the header
      // into the body.
      body = TraditionalEncrypt(header + body, *e.Password);
    }
    // Offsets count the prefix bytes, so a prefix shifts every recorded offset; nothing corrects
    // for it.
    const std::uint64_t offset = zip.size(); // absolute, prefix included
    const std::uint32_t usize = e.UncompressedSize.value_or(static_cast<std::uint32_t>(e.Data.size()));
    // When encrypted, the compressed size includes the 12 header bytes.
    const auto csize = static_cast<std::uint32_t>(body.size());

    std::string z64;
    // The Zip64 extra field (ID 0x0001, 24 bytes) holds three 64-bit values. It goes into the
    // central record only; the local header gets just the escaped 32-bit sizes.
    if (e.Zip64) {
      Put16(z64, 0x0001);
      Put16(z64, 24);
      Put64(z64, usize);
      Put64(z64, csize);
      Put64(z64, offset);
    }
    const std::string centralExtra = z64 + e.CentralExtra;

    std::string local;
    Put32(local, 0x04034B50u);
    Put16(local, e.VersionNeeded);
    Put16(local, flags);
    Put16(local, e.Method);
    Put16(local, e.Time);
    Put16(local, e.Date);
    Put32(local, crc);
    Put32(local, e.Zip64 ? 0xFFFFFFFFu : csize);
    Put32(local, e.Zip64 ? 0xFFFFFFFFu : usize);
    Put16(local, static_cast<std::uint16_t>(e.Name.size()));
    Put16(local, static_cast<std::uint16_t>(e.LocalExtra.size()));
    zip += local + e.Name + e.LocalExtra + body;
    // The data descriptor follows the body and repeats the CRC and sizes, always in 32 bits.
    if ((flags & 0x0008) != 0) {
      Put32(zip, 0x08074B50u);
      Put32(zip, crc);
      Put32(zip, csize);
      Put32(zip, usize);
    }

    Put32(central, 0x02014B50u);
    Put16(central, e.VersionMadeBy);
    Put16(central, e.VersionNeeded);
    Put16(central, flags);
    Put16(central, e.Method);
    Put16(central, e.Time);
    Put16(central, e.Date);
    Put32(central, crc);
    Put32(central, e.Zip64 ? 0xFFFFFFFFu : csize);
    Put32(central, e.Zip64 ? 0xFFFFFFFFu : usize);
    Put16(central, static_cast<std::uint16_t>(e.Name.size()));
    Put16(central, static_cast<std::uint16_t>(centralExtra.size()));
    Put16(central, static_cast<std::uint16_t>(e.Comment.size()));
    // Disk number start and internal attributes are always written as zero.
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, e.ExternalAttributes);
    Put32(central, e.Zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
    central += e.Name + centralExtra + e.Comment;
  }
  // Like the entry offsets, this counts the prefix.
  const std::uint64_t directoryOffset = zip.size();
  zip += central;
  const auto count = static_cast<std::uint16_t>(entries.size());
  // The Zip64 end record's size field, 44, counts the bytes after that field. The locator then
  // points back at the record and carries the caller's total disk count.
  if (options.Zip64End) {
    const std::uint64_t recordOffset = zip.size();
    Put32(zip, 0x06064B50u);
    Put64(zip, 44);
    Put16(zip, 45);
    Put16(zip, 45);
    Put32(zip, 0);
    Put32(zip, 0);
    Put64(zip, entries.size());
    Put64(zip, entries.size());
    Put64(zip, central.size());
    Put64(zip, directoryOffset);
    Put32(zip, 0x07064B50u);
    Put32(zip, 0);
    Put64(zip, recordOffset);
    Put32(zip, options.Zip64TotalDisks);
  }
  Put32(zip, 0x06054B50u);
  // With Zip64End every field of the classic end record is escaped, so a reader must use the Zip64
  // record to find the directory.
  Put16(zip, options.Zip64End ? 0xFFFF : options.DiskNumber);
  Put16(zip, options.Zip64End ? 0xFFFF : 0);
  Put16(zip, options.Zip64End ? 0xFFFF : count);
  Put16(zip, options.Zip64End ? 0xFFFF : count);
  Put32(zip, options.Zip64End ? 0xFFFFFFFFu : static_cast<std::uint32_t>(central.size()));
  Put32(zip, options.Zip64End ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directoryOffset));
  // CommentLengthField lets the stored length disagree with the comment actually appended.
  Put16(zip, options.CommentLengthField.value_or(static_cast<std::uint16_t>(options.Comment.size())));
  zip += options.Comment + options.Suffix;
  return zip;
}

namespace {

// Paths are UTF-8; on Windows they go to the UTF-16 file API.
std::filesystem::path FilePath(const std::string &path) {
#ifdef _WIN32
  // A UTF-8 path becomes wide here so that non-ASCII names reach the Windows UTF-16 file API
  // intact.
  return {Utf8ToWide(path)};
#else
  return {path};
#endif
}

} // namespace

std::string ReadFileBytes(const std::string &path) {
  std::ifstream in(FilePath(path), std::ios::binary);
  // If the file cannot be opened, the stream is in a failed state and the iterators yield nothing,
  // so the result is an empty string rather than an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string &path, const std::string &bytes) {
  // The stream state is checked only after the write, so failing to open and failing to write both
  // end in the same exception.
  std::ofstream out(FilePath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

#ifdef _WIN32
// Windows: the command goes through cmd.exe.
std::string ShellQuote(const std::string &argument) {
  // The argument is only wrapped in double quotes for cmd.exe.
  return "\"" + argument + "\"";
}

// RunCommand: RunCommandWin32.cpp.

TTempDir::TTempDir() {
  // Random names under the temporary folder. create_directory returns false when the name already
  // exists, so a clash just tries again, up to 100 times, before giving up.
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path = base / ("velmora-test-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(path, error)) {
      FPath = path.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}
#else
std::string ShellQuote(const std::string &argument) {
  // Inside single quotes nothing is special, so each single quote closes the quoting, adds an
  // escaped quote and reopens. For example, it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (const char c : argument) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

TCommandResult RunCommand(const std::string &command) {
  // popen pipes only standard output, so standard error goes to a file in a private temporary
  // folder. The parentheses run the command in a subshell so the redirection covers all of it.
  TTempDir dir;
  const std::string errPath = dir / "stderr";
  const std::string full = "(" + command + ") 2>'" + errPath + "'";
  TCommandResult result;
  FILE *pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) {
    // If the shell cannot be started, the result keeps ExitCode -1 and empty output.
    return result;
  }
  std::array<char, 65536> buffer{};
  std::size_t n = 0;
  // Output is read to its end before pclose, so the child never blocks on a full pipe.
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.Out.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  // Only a normal exit gives a status; a child ended by a signal reports -1.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The error file is read after pclose, when the command has finished writing it; the folder is
  // removed when dir goes out of scope.
  result.Err = ReadFileBytes(errPath);
  return result;
}

TTempDir::TTempDir() {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so templ holds the final
  // path afterwards.
  std::string templ = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp");
  }
  FPath = templ;
}

#endif

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing; the folder and everything in it are
  // removed.
  std::filesystem::remove_all(FPath, ec);
}

} // namespace velmora::testing
