// The archive reader over archives that real ZIP writers make at test time
// (Info-ZIP zip, 7-Zip, libarchive's bsdtar): their choices of flags, check
// bytes, methods, extra fields and Zip64 records differ from the packer's.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/AbZipKit.h"
#include "support/TestZip.h"
#include "util/CodePages.h"

using namespace velmora;
using namespace velmora::archive;
using velmora::testing::ReadFileBytes;
using velmora::testing::RunCommand;
using velmora::testing::TTempDir;
using velmora::testing::WriteFileBytes;

namespace {

constexpr char Password[] = "Vq7Rm2Kx9Lp4Tw8Nz3Cf6Hj1Ds5Gb0Ya=Eu";

// Words in a random order: compressible like a web page, but not trivially.
std::string Words(std::size_t size, std::uint32_t seed) {
  static const char *const words[] = {"<div class=\"page\">",       "velmora ",    "archive ", "</div>\n", "<script>",
                                      "function(x) { return x; } ", "</script>\n", "style ",   "2024 ",    "\t"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    s += words[rng() % std::size(words)];
  }
  s.resize(size);
  return s;
}

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char &c : s) {
    c = static_cast<char>(rng() & 0xFF);
  }
  return s;
}

// A block of 48 KiB repeated with small changes: its matches lie further back
// than the 32 KiB that Deflate can reach, which Deflate64 uses.
std::string FarRepeats(std::size_t size) {
  const std::string block = RandomBytes(24 * 1024, 5) + Words(24 * 1024, 6);
  std::string s;
  for (std::uint32_t copy = 0; s.size() < size; ++copy) {
    std::string b = block;
    b[copy % b.size()] = static_cast<char>(copy);
    s += b;
  }
  s.resize(size);
  return s;
}

// The files every writer packs, by their names inside the archive. "sub/"
// also becomes a directory entry.
const std::map<std::string, std::string> &SourceFiles() {
  static const std::map<std::string, std::string> files = {
      {"index.html", Words(5000, 1)},
      {"random.bin", RandomBytes(200 * 1024, 2)},
      {"empty.txt", ""},
      {"big.dat", FarRepeats(3 * 1024 * 1024)},
      {"caf\xC3\xA9.txt", "a name beyond ASCII"},
      {"sub/page.css", std::string("body{}\n\0\x01\x02", 10)},
  };
  return files;
}

// Compares without printing megabytes when they differ.
::testing::AssertionResult SameBytes(const std::string &got, const std::string &want) {
  if (got == want) {
    return ::testing::AssertionSuccess();
  }
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) {
    ++at;
  }
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at " << at;
}

bool HaveTool(const std::string &tool) {
  return RunCommand("command -v " + tool + " >/dev/null").ExitCode == 0;
}

// Writes the source files into dir/src.
void WriteSources(const TTempDir &dir) {
  for (const auto &[name, bytes] : SourceFiles()) {
    const std::filesystem::path path = std::filesystem::path(dir / "src") / name;
    std::filesystem::create_directories(path.parent_path());
    WriteFileBytes(path.string(), bytes);
  }
}

struct TFailure {
  int ErrorCode;
  std::string Message;
};

// An archive file opened with the package password; failures are recorded.
struct TOpened {
  std::string Bytes;
  TReadOnlyMemoryStream Stream;
  TAbZipKit Kit;
  std::vector<TFailure> Failures;

  explicit TOpened(const std::string &path) : Bytes(ReadFileBytes(path)), Stream(std::as_bytes(std::span(Bytes))) {
    Kit.SetPassword(Password);
    Kit.OnProcessItemFailure = [this](TAbArchive &, const TAbZipItem &item, TAbProcessType, TAbErrorClass, int code,
                                      std::string_view message) {
      Failures.push_back({code, item.FileName() + ": " + std::string(message)});
    };
    Kit.SetStream(&Stream);
  }

  std::string Extract(const std::string &name) {
    TMemoryStream out;
    Kit.ExtractToStream(name, &out);
    return std::string(AsText(out.Memory()));
  }

  const TAbZipItem &Item(const std::string &name) {
    return Kit.Archive()->ItemList()[static_cast<std::size_t>(Kit.FindFile(name))];
  }
};

struct TWriter {
  const char *Name;
  const char *Tool;
  const char *Command; // run in the source folder; OUT and PW are replaced
  bool Encrypted;
  bool DataDescriptor;     // the encrypted entries carry flag bit 3 (check byte from the time)
  std::uint16_t BigMethod; // the method chosen for big.dat
  bool Zip64;              // the directory offset and sizes are escaped to Zip64 records
};

const TWriter Writers[] = {
    {"InfoZip", "zip", "zip -q -r -P PW OUT index.html random.bin empty.txt big.dat caf\xC3\xA9.txt sub", true, true, 8,
     false},
    {"InfoZipStored", "zip", "zip -q -0 -r -P PW OUT index.html random.bin empty.txt big.dat caf\xC3\xA9.txt sub", true,
     true, 0, false},
    {"InfoZipZip64", "zip", "zip -q -fz -r -P PW OUT index.html random.bin empty.txt big.dat caf\xC3\xA9.txt sub", true,
     true, 8, true},
    {"SevenZipDeflate64", "7z",
     "7z a -tzip -pPW -mem=ZipCrypto -mm=Deflate64 OUT index.html random.bin empty.txt big.dat caf\xC3\xA9.txt sub",
     true, false, 9, false},
    {"SevenZipDeflate", "7z",
     "7z a -tzip -pPW -mem=ZipCrypto -mm=Deflate OUT index.html random.bin empty.txt big.dat caf\xC3\xA9.txt sub", true,
     false, 8, false},
    {"Bsdtar", "bsdtar",
     "bsdtar --format zip --options zip:encryption=zipcrypt --passphrase PW -cf OUT index.html random.bin empty.txt "
     "big.dat caf\xC3\xA9.txt sub",
     true, true, 8, false},
};

std::string Expand(std::string command, const std::string &out) {
  const auto replace = [&command](const std::string &what, const std::string &with) {
    for (std::size_t at = command.find(what); at != std::string::npos; at = command.find(what, at + with.size())) {
      command.replace(at, what.size(), with);
    }
  };
  replace("OUT", "'" + out + "'");
  replace("PW", std::string("'") + Password + "'");
  return command;
}

class ThirdPartyArchive : public ::testing::TestWithParam<TWriter> {};

} // namespace

TEST_P(ThirdPartyArchive, EveryEntryReadsBackExactly) {
  const TWriter &w = GetParam();
  if (!HaveTool(w.Tool)) {
    GTEST_SKIP() << w.Tool << " is not installed";
  }
  TTempDir dir;
  WriteSources(dir);
  const std::string archive = dir / "out.zip";
  // The names beyond ASCII are read from the file system in UTF-8.
  const auto made =
      RunCommand("export LC_ALL=C.UTF-8; cd '" + dir / "src" + "' && " + Expand(w.Command, archive) + " >/dev/null");
  ASSERT_EQ(made.ExitCode, 0) << made.Err;

  TOpened zip(archive);
  std::set<std::string> names;
  for (const TAbZipItem &item : zip.Kit.Archive()->ItemList()) {
    names.insert(item.FileName());
  }
  std::set<std::string> expected = {"sub/"};
  for (const auto &[name, bytes] : SourceFiles()) {
    expected.insert(name);
  }
  EXPECT_EQ(names, expected);

  for (const auto &[name, bytes] : SourceFiles()) {
    SCOPED_TRACE(name);
    ASSERT_GE(zip.Kit.FindFile(name), 0);
    EXPECT_TRUE(SameBytes(zip.Extract(name), bytes));
    const TAbZipItem &item = zip.Item(name);
    if (w.Encrypted && !bytes.empty()) { // bsdtar leaves empty files unencrypted
      EXPECT_TRUE(item.IsEncrypted());
      EXPECT_EQ((item.GeneralPurposeBitFlag() & 0x0008) != 0, w.DataDescriptor);
    }
  }
  EXPECT_EQ(zip.Item("big.dat").CompressionMethod(), w.BigMethod);
  EXPECT_TRUE(zip.Item("sub/").IsDirectory());
  EXPECT_EQ(zip.Extract("SUB/"), "");
  EXPECT_EQ(zip.Kit.FindFile("INDEX.HTML"), zip.Kit.FindFile("index.html"));
  if (w.Zip64) {
    EXPECT_NE(zip.Bytes.find(std::string("PK\x06\x07", 4)), std::string::npos); // a Zip64 locator
    EXPECT_EQ(zip.Item("big.dat").ItemInfo().UncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(zip.Item("big.dat").UncompressedSize(), 3 * 1024 * 1024);
  }
  for (const TFailure &f : zip.Failures) {
    ADD_FAILURE() << f.Message << " (code " << f.ErrorCode << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, ThirdPartyArchive, ::testing::ValuesIn(Writers),
                         [](const auto &param) { return std::string(param.param.Name); });

// bsdtar can write names in code page 437 without flag bit 11 or a Unicode
// field. Such a name from a Unix host is decoded as OEM text when every byte
// above 0x7F is an OEM letter and not all of them are ANSI letters: 0x82 is
// "é" in code page 437 (in Windows-1252 it would be a low quotation mark).
TEST(ThirdPartyArchiveNames, BsdtarCodePage437NameDecodesAsOemText) {
  if (!HaveTool("bsdtar")) {
    GTEST_SKIP() << "bsdtar is not installed";
  }
  TTempDir dir;
  std::filesystem::create_directories(dir / "src");
  WriteFileBytes(dir / "src/caf\xC3\xA9.txt", "caf\xC3\xA9");
  const std::string archive = dir / "437.zip";
  const auto made =
      RunCommand("export LC_ALL=C.UTF-8; cd '" + dir / "src" +
                 "' && bsdtar --format zip --options hdrcharset=CP437 -cf '" + archive + "' caf\xC3\xA9.txt");
  ASSERT_EQ(made.ExitCode, 0) << made.Err;

  TCodePages::SetSystemCodePages(1252, 437);
  TOpened zip(archive);
  ASSERT_EQ(zip.Kit.Count(), 1u);
  const TAbZipItem &item = zip.Kit.Archive()->ItemList()[0];
  EXPECT_EQ(item.ItemInfo().FileName, "caf\x82.txt");
  EXPECT_EQ(item.GeneralPurposeBitFlag() & 0x0800, 0);
  EXPECT_EQ(item.HostOS(), 3); // Unix
  EXPECT_EQ(item.FileName(), "caf\xC3\xA9.txt");
  EXPECT_EQ(zip.Kit.FindFile("CAF\xC3\xA9.TXT"), 0);
  EXPECT_EQ(zip.Extract("caf\xC3\xA9.txt"), "caf\xC3\xA9");
  EXPECT_TRUE(zip.Failures.empty());
}
