// The pull reader of one entry against the whole extraction of the same
// entry: every method and encryption, read in pieces of every size, skipped
// into, and damaged in each way an entry can be, where the good bytes must
// come first and the failure after them, never a quiet short entry.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbEntryReader.h"
#include "archive/AbExceptions.h"
#include "archive/AbZipKit.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"

using namespace velmora;
using namespace velmora::archive;
using velmora::testing::DeflateRaw;
using velmora::testing::MakeTestZip;
using velmora::testing::TTestZipEntry;

namespace {

constexpr char Password[] = "k3Jd9Qx1Lm7Vb2Zt";

// Text that compresses and bytes that do not, so Deflate makes both stored
// and compressed blocks.
std::string Content(std::size_t size) {
  std::string s;
  s.reserve(size);
  std::uint32_t seed = 12345;
  while (s.size() < size) {
    seed = seed * 1103515245u + 12345u;
    if ((s.size() / 4096) % 3 == 2) {
      s.push_back(static_cast<char>(seed >> 24)); // a stretch of noise
    } else {
      static const char *words[] = {"<p>", "velmora ", "entry ", "</p>\n", "stream "};
      s += words[(seed >> 16) % 5];
    }
  }
  s.resize(size);
  return s;
}

TTestZipEntry Entry(std::string name, std::string data, std::uint16_t method, bool encrypted) {
  TTestZipEntry e;
  e.Name = std::move(name);
  e.Data = std::move(data);
  e.Method = method;
  if (encrypted) {
    e.Password = Password;
  }
  return e;
}

// An archive opened from bytes, as the runtime opens its package.
class TOpenArchive {
public:
  explicit TOpenArchive(std::string bytes, std::string password = Password)
      : FBytes(std::move(bytes)), FStream(std::as_bytes(std::span(FBytes))) {
    FKit.SetPassword(std::move(password));
    FKit.SetStream(&FStream);
  }
  std::unique_ptr<TAbEntryReader> Open(std::string_view name) {
    const int index = FKit.FindFile(name);
    EXPECT_GE(index, 0) << name;
    return std::make_unique<TAbEntryReader>(*FKit.Archive(), static_cast<std::size_t>(index));
  }
  [[nodiscard]] TAbZipKit &Kit() noexcept { return FKit; }
  // The whole extraction's bytes, for comparison.
  std::string Extract(std::string_view name) {
    TMemoryStream out;
    static_cast<void>(FKit.Archive()->ExtractItemTo(static_cast<std::size_t>(FKit.FindFile(name)), out));
    return std::string(AsText(out.Memory()));
  }

private:
  std::string FBytes;
  TReadOnlyMemoryStream FStream;
  TAbZipKit FKit;
};

// What a reader gives when read in pieces of one size until it ends or
// raises: the bytes, and the raised error's message (empty when none).
struct TDrained {
  std::string Bytes;
  std::string Error;
  int Code = 0;
};

TDrained Drain(TAbEntryReader &reader, std::size_t piece) {
  TDrained out;
  std::vector<std::byte> buffer(piece);
  try {
    for (std::size_t n = reader.Read(buffer); n > 0; n = reader.Read(buffer)) {
      out.Bytes.append(reinterpret_cast<const char *>(buffer.data()), n);
    }
  } catch (const EAbException &e) {
    out.Error = e.what();
    out.Code = e.ErrorCode();
  } catch (const std::exception &e) {
    out.Error = e.what();
  }
  return out;
}

constexpr std::size_t Pieces[] = {1, 7, 4096, 65536, 1 << 20};

struct TKind {
  const char *Name;
  std::uint16_t Method;
  bool Encrypted;
};
constexpr TKind Kinds[] = {
    {"stored", 0, false},
    {"deflated", 8, false},
    {"stored, encrypted", 0, true},
    {"deflated, encrypted", 8, true},
};

class AbEntryReaderKinds : public ::testing::TestWithParam<TKind> {};

// Every size of entry read in every piece size gives exactly the extraction.
TEST_P(AbEntryReaderKinds, ReadsWhatTheExtractionGivesInEveryPieceSize) {
  const TKind kind = GetParam();
  const std::vector<std::size_t> sizes = {0, 1, 1000, 70'000, 300'000};
  std::vector<TTestZipEntry> entries;
  for (const std::size_t size : sizes) {
    entries.push_back(Entry("e" + std::to_string(size), Content(size), kind.Method, kind.Encrypted));
  }
  // A data descriptor: the encryption header checks the time, not the CRC.
  TTestZipEntry described = Entry("described", Content(5000), kind.Method, kind.Encrypted);
  described.ExtraFlags = 0x0008;
  entries.push_back(described);
  TOpenArchive archive(MakeTestZip(entries));

  for (const TTestZipEntry &entry : entries) {
    ASSERT_EQ(archive.Extract(entry.Name), entry.Data) << entry.Name;
    for (const std::size_t piece : Pieces) {
      if (piece == 1 && entry.Data.size() > 100'000) {
        continue; // byte by byte is covered by the smaller entries
      }
      const auto reader = archive.Open(entry.Name);
      EXPECT_EQ(reader->Size(), static_cast<std::int64_t>(entry.Data.size()));
      const TDrained got = Drain(*reader, piece);
      EXPECT_EQ(got.Error, "") << entry.Name << " in pieces of " << piece;
      EXPECT_TRUE(got.Bytes == entry.Data) << entry.Name << " in pieces of " << piece;
      EXPECT_EQ(reader->Position(), reader->Size());
      EXPECT_EQ(reader->Read({}), 0u); // the end stays the end
    }
  }
}

// A skip lands where reading would have; the rest reads on from there, and
// the end's checks still pass.
TEST_P(AbEntryReaderKinds, SkipsToAnyPosition) {
  const TKind kind = GetParam();
  const std::string data = Content(200'000);
  TOpenArchive archive(MakeTestZip({Entry("e", data, kind.Method, kind.Encrypted)}));
  for (const std::int64_t first : {std::int64_t{0}, std::int64_t{1}, std::int64_t{65'535}, std::int64_t{199'999},
                                   std::int64_t{200'000}, std::int64_t{500'000}}) {
    const auto reader = archive.Open("e");
    reader->Read(std::span<std::byte>()); // an empty read changes nothing
    reader->Skip(first);
    const auto expected = static_cast<std::size_t>(std::min<std::int64_t>(first, 200'000));
    EXPECT_EQ(reader->Position(), static_cast<std::int64_t>(expected));
    const TDrained rest = Drain(*reader, 4096);
    EXPECT_EQ(rest.Error, "") << first;
    EXPECT_TRUE(rest.Bytes == data.substr(expected)) << first;
  }
  // Skips in steps, between reads.
  const auto reader = archive.Open("e");
  std::string got;
  std::vector<std::byte> buffer(1000);
  while (reader->Position() < reader->Size()) {
    reader->Skip(777);
    const std::size_t n = reader->Read(buffer);
    got.append(reinterpret_cast<const char *>(buffer.data()), n);
  }
  std::string expected;
  for (std::size_t at = 777; at < data.size(); at += 1777) {
    expected += data.substr(at, 1000);
  }
  EXPECT_TRUE(got == expected);
}

INSTANTIATE_TEST_SUITE_P(Methods, AbEntryReaderKinds, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<TKind> &row) {
                           std::string name = row.param.Name;
                           std::erase_if(name, [](char c) { return c == ',' || c == ' '; });
                           return name;
                         });

struct TDamage {
  const char *What;
  TTestZipEntry Entry;
  std::string Delivered; // the good bytes that come before the failure
  bool Prefix;           // only a true prefix of Delivered is required
  std::string Error;
  int Code; // 0: not an archive error
};

std::vector<TDamage> Damages() {
  const std::string text = Content(100'000);
  std::vector<TDamage> damages;
  for (const TKind &kind : Kinds) {
    TTestZipEntry badCrc = Entry("crc", text, kind.Method, kind.Encrypted);
    badCrc.Crc = 0x12345678;
    damages.push_back({"CRC-32 mismatch", badCrc, text, false, "Failed CRC Check", AbZipBadCRC});

    TTestZipEntry longer = Entry("longer", text, kind.Method, kind.Encrypted);
    longer.UncompressedSize = 60'000;
    damages.push_back({"data past the declared size", longer, text.substr(0, 60'000), false,
                       "Entry is larger than its declared size of 60000 bytes", AbZipBadSize});

    TTestZipEntry shorter = Entry("shorter", text, kind.Method, kind.Encrypted);
    shorter.UncompressedSize = 100'001;
    if (kind.Method == 0) {
      damages.push_back({"stored data short of the declared size", shorter, text, false, "Stream read error", 0});
    } else {
      damages.push_back({"Deflate stream short of the declared size", shorter, text, false,
                         "Entry holds 100000 bytes, not its declared size of 100001 bytes", AbZipBadSize});
    }

    TTestZipEntry cut = Entry("cut", text, kind.Method, kind.Encrypted);
    if (kind.Method == 0) {
      cut.RawData = text.substr(0, 50'000);
      damages.push_back({"stored data cut", cut, text.substr(0, 50'000), false, "Stream read error", 0});
    } else {
      cut.RawData = DeflateRaw(text).substr(0, 20'000);
      damages.push_back({"Deflate stream cut", cut, text, true, "Inflate error: unexpected end of data", 0});
    }
  }
  // The first block's type is the reserved 3.
  TTestZipEntry reserved = Entry("reserved", Content(10'000), 8, false);
  reserved.RawData = std::string("\x07\x00\x00\x00", 4);
  damages.push_back(
      {"Deflate block of the reserved type", reserved, reserved.Data, true, "Inflate error: invalid block type", 0});
  return damages;
}

// The good bytes first, then the failure, in every piece size; every call
// after it raises it again, an empty read too.
TEST(AbEntryReader, DamagedEntriesFailAfterTheirGoodBytes) {
  for (TDamage &damage : Damages()) {
    SCOPED_TRACE(damage.What + std::string(damage.Entry.Password ? ", encrypted" : "") +
                 (damage.Entry.Method == 0 ? ", stored" : ", deflated"));
    TOpenArchive archive(MakeTestZip({damage.Entry}));
    for (const std::size_t piece : {std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      const auto reader = archive.Open(damage.Entry.Name);
      const TDrained got = Drain(*reader, piece);
      if (damage.Prefix) {
        EXPECT_LT(got.Bytes.size(), damage.Delivered.size()) << piece;
        EXPECT_TRUE(got.Bytes == damage.Delivered.substr(0, got.Bytes.size())) << piece;
      } else {
        EXPECT_EQ(got.Bytes.size(), damage.Delivered.size()) << piece;
        EXPECT_TRUE(got.Bytes == damage.Delivered) << piece;
      }
      EXPECT_EQ(got.Error.substr(0, damage.Error.size()), damage.Error) << piece;
      EXPECT_EQ(got.Code, damage.Code) << piece;
      std::array<std::byte, 16> more{};
      EXPECT_ANY_THROW(reader->Read(more)) << piece;
      EXPECT_ANY_THROW(reader->Read({})) << piece;
      EXPECT_ANY_THROW(reader->Skip(1)) << piece;
    }
  }
}

// What cannot be opened raises at once, with the extraction's errors.
TEST(AbEntryReader, EntriesThatCannotBeOpened) {
  TTestZipEntry bzip2 = Entry("bz", "x", 12, false);
  bzip2.RawData = "BZh9";
  TTestZipEntry newer = Entry("newer", "x", 8, false);
  newer.VersionNeeded = 64;
  const std::string zip = MakeTestZip({Entry("secret", Content(1000), 8, true), bzip2, newer});
  const struct {
    const char *Name;
    const char *Password;
    const char *Error;
  } cases[] = {
      {"secret", "wrong", "Cannot extract file - invalid password"},
      {"secret", "", "Cannot extract file - invalid password"},
      {"bz", Password, "Cannot extract file - unsupported compression method"},
      {"newer", Password, "Cannot extract file - newer version required"},
  };
  for (const auto &c : cases) {
    TOpenArchive archive(zip, c.Password);
    try {
      archive.Open(c.Name);
      ADD_FAILURE() << c.Name << " opened";
    } catch (const EAbException &e) {
      EXPECT_EQ(std::string(e.what()), c.Error) << c.Name;
    }
  }
}

// Deflate64 entries (made by another tool, see tests/data/deflate64) read as
// they extract.
TEST(AbEntryReader, Deflate64EntriesReadAsTheyExtract) {
  for (const auto &file :
       std::filesystem::directory_iterator(std::string(velmora::testing::TestDataDir()) + "/deflate64")) {
    if (file.path().extension() != ".zip") {
      continue;
    }
    TOpenArchive archive(velmora::testing::ReadFileBytes(file.path().string()), "");
    for (std::size_t i = 0; i < archive.Kit().Count(); ++i) {
      const std::string name = archive.Kit().Archive()->ItemList()[i].FileName();
      if (name.empty() || name.back() == '/') {
        continue;
      }
      const auto reader = archive.Open(name);
      const TDrained got = Drain(*reader, 4096);
      EXPECT_EQ(got.Error, "") << file.path() << " " << name;
      EXPECT_TRUE(got.Bytes == archive.Extract(name)) << file.path() << " " << name;
    }
  }
}

// Readers of several entries take turns on one archive stream, as answers
// being read at once do.
TEST(AbEntryReader, ReadersTakeTurnsOnOneArchive) {
  std::vector<TTestZipEntry> entries;
  for (int i = 0; i < 4; ++i) {
    entries.push_back(Entry("e" + std::to_string(i), Content(50'000 + 1000 * i), i % 2 == 0 ? 8 : 0, i >= 2));
  }
  TOpenArchive archive(MakeTestZip(entries));
  std::vector<std::unique_ptr<TAbEntryReader>> readers;
  std::vector<std::string> got(entries.size());
  for (const TTestZipEntry &entry : entries) {
    readers.push_back(archive.Open(entry.Name));
  }
  std::vector<std::byte> buffer(999);
  for (bool more = true; more;) {
    more = false;
    for (std::size_t i = 0; i < readers.size(); ++i) {
      const std::size_t n = readers[i]->Read(buffer);
      got[i].append(reinterpret_cast<const char *>(buffer.data()), n);
      more = more || n > 0;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_TRUE(got[i] == entries[i].Data) << entries[i].Name;
  }
}

} // namespace
