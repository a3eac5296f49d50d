#pragma once

// A small ZIP writer for fixtures made at test time. It writes what a test
// asks for, valid or not: any flags, methods, versions, extra fields, check
// bytes and CRCs, Zip64 records, comments and data around the archive.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct TTestZipEntry {
  std::string Name;                      // raw name bytes as stored
  std::string Data;                      // the plain content
  std::uint16_t Method = 8;              // 0 stored, 8 Deflate (compressed here); others need RawData
  std::optional<std::string> RawData;    // the stored bytes before encryption, instead of compressing Data
  std::optional<std::string> Password;   // traditional encryption when set
  std::optional<std::uint8_t> CheckByte; // overrides the last encryption-header byte
  std::uint16_t ExtraFlags = 0;          // or-ed into the flags (0x0008 data descriptor, 0x0800 UTF-8...)
  std::uint16_t VersionMadeBy = 20;      // high byte: host system (0 MS-DOS, 3 Unix)
  std::uint16_t VersionNeeded = 20;
  std::uint16_t Time = 0x6A3C;
  std::uint16_t Date = 0x5A8C;
  std::optional<std::uint32_t> Crc;              // overrides the CRC-32 written in the headers
  std::optional<std::uint32_t> UncompressedSize; // overrides the size written in the headers
  std::string CentralExtra;
  std::string LocalExtra;
  std::string Comment;
  std::uint32_t ExternalAttributes = 0;
  bool Zip64 = false; // escape sizes and offset to 0xFFFFFFFF and write a 0x0001 field
};

struct TTestZipOptions {
  std::string Comment;                             // archive comment
  std::optional<std::uint16_t> CommentLengthField; // overrides the stored comment length
  std::string Prefix;                              // bytes before the archive (offsets are not adjusted)
  std::string Suffix;                              // bytes after the end record
  bool Zip64End = false;                           // Zip64 end record + locator, escaped end record
  std::uint32_t Zip64TotalDisks = 1;
  std::uint16_t DiskNumber = 0;
};

// Deterministic for a given seed (the encryption headers' random bytes).
std::string MakeTestZip(const std::vector<TTestZipEntry> &entries, const TTestZipOptions &options = {},
                        std::uint32_t seed = 1);

// Raw Deflate (no zlib header) of data at the given level.
std::string DeflateRaw(const std::string &data, int level = 6, int strategy = 0);

// The traditional PKWARE encryption of data (a header plus content) with the password.
std::string TraditionalEncrypt(const std::string &plain, const std::string &password);

std::uint32_t Crc32Of(const std::string &data);

// Little-endian field writers.
void Put16(std::string &out, std::uint16_t v);
void Put32(std::string &out, std::uint32_t v);
void Put64(std::string &out, std::uint64_t v);

// Reads a whole file; empty on failure.
std::string ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::string &bytes);

// Runs a shell command; returns its exit status and captures standard output
// (and standard error when asked).
struct TCommandResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};
TCommandResult RunCommand(const std::string &command);
// One argument of such a command, quoted for its shell: single quotes for a
// POSIX shell, double quotes for the Windows command interpreter.
std::string ShellQuote(const std::string &argument);

// A fresh private folder under the system's temporary folder, removed with the object.
class TTempDir {
public:
  TTempDir();
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;
  ~TTempDir();
  [[nodiscard]] const std::string &Path() const noexcept { return FPath; }
  [[nodiscard]] std::string operator/(const std::string &name) const { return FPath + "/" + name; }

private:
  std::string FPath;
};

} // namespace velmora::testing
