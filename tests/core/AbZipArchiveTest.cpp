// The archive reader over archives made at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbExceptions.h"
#include "archive/AbZipKit.h"
#include "core/InflateHexCases.h"
#include "support/TestZip.h"
#include "util/CodePages.h"

using namespace velmora;
using namespace velmora::archive;
using velmora::testing::MakeTestZip;
using velmora::testing::TTestZipEntry;
using velmora::testing::TTestZipOptions;

namespace {

constexpr char Password[] = "Vq7Rm2Kx9Lp4Tw8Nz3Cf6Hj1Ds5Gb0Ya=Eu";

// Read sizes for the searches that read the stream in large pieces: whole,
// and odd small pieces. None may change where a record is found.
constexpr std::size_t ReadSizes[] = {0, 7, 31};

// A stream that hands out at most Cap bytes per Read, to show that no layer
// depends on getting what it asked for.
class TCappedStream final : public TStream {
public:
  TCappedStream(std::span<const std::byte> bytes, std::size_t cap) : FInner(bytes), FCap(cap) {}
  std::size_t Read(std::span<std::byte> buffer) override {
    return FInner.Read(buffer.first(std::min(buffer.size(), FCap)));
  }
  std::size_t Write(std::span<const std::byte> buffer) override { return FInner.Write(buffer); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FInner.Seek(offset, origin); }

private:
  TReadOnlyMemoryStream FInner;
  std::size_t FCap;
};

struct TFailure {
  TAbErrorClass ErrorClass;
  int ErrorCode;
  std::string Message;
};

// An opened reader over bytes, recording the failures of its extractions.
struct TReader {
  std::string Bytes;
  std::unique_ptr<TStream> Stream;
  TAbZipKit Kit;
  std::vector<TFailure> Failures;

  explicit TReader(std::string bytes, std::string password = Password, std::size_t cap = 0) : Bytes(std::move(bytes)) {
    const auto span = std::as_bytes(std::span(Bytes));
    Stream = cap == 0 ? std::unique_ptr<TStream>(std::make_unique<TReadOnlyMemoryStream>(span))
                      : std::make_unique<TCappedStream>(span, cap);
    Kit.SetPassword(std::move(password));
    Kit.OnProcessItemFailure = [this](TAbArchive &, const TAbZipItem &, TAbProcessType type, TAbErrorClass cls,
                                      int code, std::string_view message) {
      EXPECT_EQ(type, TAbProcessType::ptExtract);
      Failures.push_back({cls, code, std::string(message)});
    };
    Kit.SetStream(Stream.get());
  }

  std::string Extract(std::string_view name) {
    TMemoryStream out;
    Kit.ExtractToStream(name, &out);
    return std::string(AsText(out.Memory()));
  }
};

// The message of the error that opening the bytes raises, or "" when they
// open; read at most cap bytes at a time when cap is not 0.
std::string OpenError(const std::string &bytes, std::size_t cap = 0) {
  const auto span = std::as_bytes(std::span(bytes));
  const std::unique_ptr<TStream> stream = cap == 0
                                              ? std::unique_ptr<TStream>(std::make_unique<TReadOnlyMemoryStream>(span))
                                              : std::make_unique<TCappedStream>(span, cap);
  TAbZipKit kit;
  try {
    kit.SetStream(stream.get());
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

TTestZipEntry Encrypted(std::string name, std::string data) {
  TTestZipEntry e;
  e.Name = std::move(name);
  e.Data = std::move(data);
  e.Password = Password;
  e.ExtraFlags = 0x000A; // as the packer writes them: 0x000B with the encryption bit
  return e;
}

std::string Text(std::size_t size, unsigned seed = 7) {
  std::string s;
  static const char *words[] = {"<div>", "velmora ", "page ", "</div>\n", "script ", "style ", "0123 "};
  while (s.size() < size) {
    seed = seed * 1103515245u + 12345u;
    s += words[(seed >> 16) % 7];
  }
  s.resize(size);
  return s;
}

} // namespace

TEST(AbZipArchive, OpensAndExtractsEveryEntryAtEveryReadSize) {
  std::vector<TTestZipEntry> entries = {Encrypted("site/index.html", Text(70000)), Encrypted("site/a.css", "body{}"),
                                        Encrypted("vel-config", "[Velmora]\nAppTitle=x\n")};
  TTestZipEntry stored = Encrypted("site/raw.bin", std::string("\x00\x01\x02\xff", 4));
  stored.Method = 0;
  entries.push_back(stored);
  const std::string zip = MakeTestZip(entries);
  for (const std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{31}, std::size_t{65536}}) {
    SCOPED_TRACE(cap);
    TReader r(zip, Password, cap);
    ASSERT_EQ(r.Kit.Count(), entries.size());
    for (const auto &e : entries) {
      EXPECT_EQ(r.Extract(e.Name), e.Data) << e.Name;
    }
    EXPECT_TRUE(r.Failures.empty());
  }
}

TEST(AbZipArchive, OpeningCases) {
  const std::string plain = MakeTestZip({Encrypted("site/index.html", "hello")});
  std::string hidden;
  {
    // A comment whose last 30 bytes hold a copy of the end-record signature
    // followed by a comment length larger than what follows it: the copy is
    // the first candidate of the first window, and its rejection hides the
    // real record.
    std::string comment(100, 'c');
    comment.replace(75, 4, "PK\x05\x06");
    comment[75 + 20] = '\xFF';
    comment[75 + 21] = '\x00';
    TTestZipEntry big = Encrypted("site/big.bin", Text(3000));
    big.Method = 0;
    TTestZipOptions options;
    options.Comment = comment;
    hidden = MakeTestZip({big}, options);
    ASSERT_GE(hidden.size(), 2000u);
  }
  TTestZipOptions commented;
  commented.Comment = std::string(100, 'x');
  TTestZipOptions trailing;
  trailing.Suffix = std::string(3000, 't');
  TTestZipOptions zip64;
  zip64.Zip64End = true;
  TTestZipOptions spanned;
  spanned.DiskNumber = 1;
  TTestZipOptions spanned64;
  spanned64.Zip64End = true;
  spanned64.Zip64TotalDisks = 2;

  struct TCase {
    const char *What;
    std::string Bytes;
    std::string Error; // empty: opens
  };
  const std::string invalid = "Invalid file - not a PKZip file";
  const std::string zip64NoLocator = [&] {
    std::string z = MakeTestZip({Encrypted("a", "b")}, zip64);
    const auto at = z.find(std::string("PK\x06\x07", 4));
    z[at + 3] = '\x08';
    return z;
  }();
  const TCase cases[] = {
      {"empty stream", "", ""},
      {"1 byte", "P", invalid},
      {"21 bytes", plain.substr(plain.size() - 21), invalid},
      {"plain", plain, ""},
      {"100-byte comment", MakeTestZip({Encrypted("site/index.html", "hello")}, commented), ""},
      {"3000 bytes after the archive", MakeTestZip({Encrypted("site/index.html", "hello")}, trailing), ""},
      {"rejected candidate hides the record", hidden, invalid},
      {"zip64 end record", MakeTestZip({Encrypted("site/index.html", "hello")}, zip64), ""},
      {"zip64 locator missing", zip64NoLocator, invalid},
      {"disk number 1", MakeTestZip({Encrypted("a", "b")}, spanned), "Spanned archives must be opened as file streams"},
      {"zip64 with two disks", MakeTestZip({Encrypted("a", "b")}, spanned64),
       "Spanned archives must be opened as file streams"},
      {"random bytes", Text(5000), invalid},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(OpenError(c.Bytes), c.Error) << c.What;
  }
}

TEST(AbZipArchive, EmptyStreamHasNoItemsAndFailedOpenRefusesExtraction) {
  TReader empty("");
  EXPECT_EQ(empty.Kit.Count(), 0u);
  EXPECT_EQ(empty.Kit.FindFile("x"), -1);
  EXPECT_EQ(empty.Extract("x"), "");

  TAbZipKit none;
  TMemoryStream out;
  EXPECT_EQ(none.FindFile("x"), -1);
  EXPECT_THROW(none.ExtractToStream("x", &out), EAbNoArchive);

  const std::string junk = "this is no archive at all";
  TReadOnlyMemoryStream stream(std::as_bytes(std::span(junk)));
  TAbZipKit invalid;
  EXPECT_THROW(invalid.SetStream(&stream), EAbZipInvalid);
  try {
    invalid.ExtractToStream("x", &out);
    FAIL();
  } catch (const EAbNoArchive &e) {
    EXPECT_EQ(e.ErrorCode(), 23);
    EXPECT_STREQ(e.what(), "Archive does not exist - Filename is blank");
  }
}

TEST(AbZipArchive, FindFileFoldsOnlyAsciiLettersAndTheLaterEntryWins) {
  TTestZipEntry upperE = Encrypted("site/\xC3\x89t\xC3\xA9.html", "E"); // "Été" with bit 11
  upperE.ExtraFlags |= 0x0800;
  TReader r(MakeTestZip(
      {Encrypted("site/index.html", "1"), Encrypted("a.txt", "first"), Encrypted("A.TXT", "second"), upperE}));
  struct TCase {
    const char *Name;
    int Index;
  };
  const TCase cases[] = {
      {"site/index.html", 0},
      {"SITE/INDEX.HTML", 0},
      {"site\\index.html", -1},
      {"index.html", -1},
      {"/site/index.html", -1},
      {"site/index.html ", -1},
      {"a.txt", 2},
      {"A.txt", 2},
      {"site/\xC3\x89t\xC3\xA9.html", 3},
      {"SITE/\xC3\x89T\xC3\xA9.HTML", 3},
      {"site/\xC3\xA9t\xC3\xA9.html", -1}, // non-ASCII letters keep their case
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(r.Kit.FindFile(c.Name), c.Index) << c.Name;
  }
  EXPECT_EQ(r.Extract("a.txt"), "second");
}

TEST(AbZipArchive, ManyEntriesAllFoundThroughTheIndex) {
  std::vector<TTestZipEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    TTestZipEntry e;
    e.Name = "site/dir" + std::to_string(i % 17) + "/file" + std::to_string(i) + ".html";
    e.Data = std::to_string(i);
    e.Method = 0;
    entries.push_back(e);
  }
  TReader r(MakeTestZip(entries));
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(r.Kit.FindFile(entries[static_cast<std::size_t>(i)].Name), i);
  }
  EXPECT_EQ(r.Extract("SITE/DIR7/FILE2999.HTML"), "2999");
}

TEST(AbZipArchive, ExtractWritesFromTheStreamPositionAndLeavesItAtTheEnd) {
  TReader r(MakeTestZip({Encrypted("a.txt", "hello")}));
  TMemoryStream out;
  out.WriteBuffer(AsBytes("0123456789ABCDEF"));
  out.SetPosition(10);
  r.Kit.ExtractToStream("a.txt", &out);
  EXPECT_EQ(out.Position(), 15);
  EXPECT_EQ(AsText(out.Memory()), "0123456789helloF");

  out.SetPosition(3);
  r.Kit.ExtractToStream("missing.txt", &out);
  EXPECT_EQ(out.Position(), 3);
  EXPECT_EQ(AsText(out.Memory()), "0123456789helloF");
  EXPECT_TRUE(r.Failures.empty());
}

TEST(AbZipArchive, PasswordCheckByteFollowsTheDataDescriptorFlag) {
  // With bit 3 the check byte is the high byte of the DOS time; without it,
  // the high byte of the CRC-32. Time 0x6A3C and the CRC of "abc" (0x352441C2)
  // differ in their high bytes.
  struct TCase {
    const char *What;
    std::uint16_t Flags;
    std::uint8_t Check;
    bool Passes;
  };
  const TCase cases[] = {
      {"descriptor, time byte", 0x0008, 0x6A, true},
      {"descriptor, crc byte", 0x0008, 0x35, false},
      {"no descriptor, crc byte", 0x0000, 0x35, true},
      {"no descriptor, time byte", 0x0000, 0x6A, false},
  };
  for (const TCase &c : cases) {
    TTestZipEntry e = Encrypted("a.txt", "abc");
    e.ExtraFlags = c.Flags;
    e.CheckByte = c.Check;
    TReader r(MakeTestZip({e}));
    EXPECT_EQ(r.Extract("a.txt"), c.Passes ? "abc" : "") << c.What;
    ASSERT_EQ(r.Failures.size(), c.Passes ? 0u : 1u) << c.What;
    if (!c.Passes) {
      EXPECT_EQ(r.Failures[0].ErrorCode, 4);
      EXPECT_EQ(r.Failures[0].Message, "Cannot extract file - invalid password");
    }
  }
}

TEST(AbZipArchive, PasswordCheckByteComesFromTheLocalFlagsAndTimeAndTheCentralCrc) {
  // The check value is the local header's time when the local header has
  // bit 3, else the central directory's CRC-32; the central flags, the
  // central time and the local CRC-32 play no part. Each of the four headers'
  // values has its own high byte, so every row passes for one of them only.
  using velmora::testing::Crc32Of;
  const std::string content = "abc";
  const std::uint32_t rightCrc = Crc32Of(content); // 0x352441C2
  constexpr std::uint32_t OtherCrc = 0x99ABCDEFu;
  constexpr std::uint16_t CentralTime = 0x6A3C;
  constexpr std::uint16_t LocalTime = 0x7B11;
  constexpr std::uint8_t CheckBytes[] = {CentralTime >> 8, LocalTime >> 8, 0x35, OtherCrc >> 24};
  const auto patch = [](std::string &zip, std::size_t at, std::uint32_t value, int width) {
    for (int k = 0; k < width; ++k) {
      zip[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
    }
  };
  for (const bool localDescriptor : {false, true}) {
    for (const bool centralDescriptor : {false, true}) {
      // When the CRC-32s are swapped the central one is wrong: the check is
      // made against it all the same, and the content then fails its CRC.
      for (const bool crcSwapped : {false, true}) {
        for (const std::uint8_t check : CheckBytes) {
          SCOPED_TRACE(std::string("local bit 3 ") + (localDescriptor ? "set" : "clear") + ", central bit 3 " +
                       (centralDescriptor ? "set" : "clear") + (crcSwapped ? ", wrong central CRC" : "") +
                       ", check byte " + std::to_string(check));
          TTestZipEntry e = Encrypted("a.txt", content);
          e.Method = 0;
          e.ExtraFlags = centralDescriptor ? 0x0008 : 0x0000;
          e.Time = CentralTime;
          e.Crc = crcSwapped ? OtherCrc : rightCrc;
          e.CheckByte = check;
          std::string zip = MakeTestZip({e});
          // The local header comes first: flags at 6, time at 10, CRC at 14.
          const auto localFlags = static_cast<std::uint16_t>(0x0001 | (localDescriptor ? 0x0008 : 0));
          patch(zip, 6, localFlags, 2);
          patch(zip, 10, LocalTime, 2);
          patch(zip, 14, crcSwapped ? rightCrc : OtherCrc, 4);

          const std::uint8_t expected =
              localDescriptor ? LocalTime >> 8 : static_cast<std::uint8_t>((crcSwapped ? OtherCrc : rightCrc) >> 24);
          const bool passes = check == expected;
          TReader r(zip);
          EXPECT_EQ(r.Extract("a.txt"), passes ? content : "");
          if (passes && !crcSwapped) {
            EXPECT_TRUE(r.Failures.empty());
            continue;
          }
          ASSERT_EQ(r.Failures.size(), 1u);
          EXPECT_EQ(r.Failures[0].ErrorClass, TAbErrorClass::ecArchive);
          EXPECT_EQ(r.Failures[0].ErrorCode, passes ? 19 : 4);
        }
      }
    }
  }
}

TEST(AbZipArchive, WrongPasswordIsTriedFourTimesAndWritesNothing) {
  TReader r(MakeTestZip({Encrypted("a.txt", Text(1000))}), "wrong");
  int asked = 0;
  r.Kit.OnNeedPassword = [&](std::string &pw) {
    EXPECT_EQ(pw, "wrong"); // the hook starts from the password in use
    ++asked;
  };
  EXPECT_EQ(r.Extract("a.txt"), "");
  EXPECT_EQ(asked, 3); // 4 attempts: the first and 3 retries
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].ErrorClass, TAbErrorClass::ecArchive);
  EXPECT_EQ(r.Failures[0].ErrorCode, 4);

  // The retry count is the archive's from its opening; the password, set
  // later, replaces the open archive's.
  struct TSetting {
    const char *Name;
    int RetriesBeforeOpening; // -1: left at 3
    int RetriesAfterOpening;  // -1: not set
    bool RightPasswordAfterOpening;
    int Asked;
    const char *Content;
  };
  const TSetting settings[] = {
      {"retries before opening", 1, -1, false, 1, ""},
      {"retries after opening", -1, 0, false, 3, ""},
      {"both", 5, 1, false, 5, ""},
      {"password after opening", -1, -1, true, 0, "ok"},
  };
  for (const TSetting &c : settings) {
    SCOPED_TRACE(c.Name);
    const std::string zip = MakeTestZip({Encrypted("a.txt", "ok")});
    TReadOnlyMemoryStream stream(std::as_bytes(std::span(zip)));
    TAbZipKit kit;
    kit.SetPassword("wrong");
    if (c.RetriesBeforeOpening >= 0) {
      kit.SetPasswordRetries(static_cast<std::uint8_t>(c.RetriesBeforeOpening));
    }
    kit.SetStream(&stream);
    if (c.RetriesAfterOpening >= 0) {
      kit.SetPasswordRetries(static_cast<std::uint8_t>(c.RetriesAfterOpening));
    }
    if (c.RightPasswordAfterOpening) {
      kit.SetPassword(Password);
    }
    int calls = 0;
    kit.OnNeedPassword = [&](std::string &) { ++calls; };
    TMemoryStream out;
    kit.ExtractToStream("a.txt", &out);
    EXPECT_EQ(calls, c.Asked);
    EXPECT_EQ(AsText(out.Memory()), c.Content);
  }

  // The hook may supply the right password, or abort with an empty one.
  TReader fixed(MakeTestZip({Encrypted("a.txt", "ok")}), "wrong");
  fixed.Kit.OnNeedPassword = [](std::string &pw) { pw = Password; };
  EXPECT_EQ(fixed.Extract("a.txt"), "ok");
  EXPECT_TRUE(fixed.Failures.empty());

  TReader aborted(MakeTestZip({Encrypted("a.txt", "ok")}), "wrong");
  aborted.Kit.OnNeedPassword = [](std::string &pw) { pw.clear(); };
  EXPECT_EQ(aborted.Extract("a.txt"), "");
  ASSERT_EQ(aborted.Failures.size(), 1u);
  EXPECT_EQ(aborted.Failures[0].ErrorCode, 9);
  EXPECT_EQ(aborted.Failures[0].Message, "Process aborted by user");

  // An empty password asks the hook once; without an answer it fails.
  TReader empty(MakeTestZip({Encrypted("a.txt", "ok")}), "");
  EXPECT_EQ(empty.Extract("a.txt"), "");
  ASSERT_EQ(empty.Failures.size(), 1u);
  EXPECT_EQ(empty.Failures[0].ErrorCode, 4);
}

TEST(AbZipArchive, ContainedFailuresReachTheHookWithTheirCodes) {
  TTestZipEntry badCrc = Encrypted("crc.txt", "the whole content");
  badCrc.Crc = 0x12345678;
  TTestZipEntry v64 = Encrypted("v64.txt", "x");
  v64.VersionNeeded = 64;
  TTestZipEntry v63 = Encrypted("v63.txt", "sixty-three");
  v63.VersionNeeded = 63;
  TTestZipEntry bzip2 = Encrypted("bz.txt", "x");
  bzip2.Method = 12;
  bzip2.RawData = "BZh9";
  TTestZipEntry bit7 = Encrypted("bit7.txt", "deflated with bit 7 set");
  bit7.RawData = velmora::testing::DeflateRaw(bit7.Data);
  bit7.Method = 0x88;
  TTestZipEntry corrupt = Encrypted("corrupt.txt", Text(5000));
  corrupt.RawData = velmora::testing::DeflateRaw(corrupt.Data).substr(0, 100);
  TTestZipEntry emptyCorrupt = Encrypted("empty.txt", "");
  emptyCorrupt.RawData = "\xFF\xFF\xFF";
  emptyCorrupt.Crc = 0xDEADBEEF;
  TTestZipEntry shortStored = Encrypted("short.bin", "0123456789");
  shortStored.Method = 0;
  shortStored.RawData = "01234";
  TTestZipEntry storedPlain;
  storedPlain.Name = "stored-plain.txt";
  storedPlain.Data = "not encrypted";
  storedPlain.Method = 0;
  const std::string zip = MakeTestZip({badCrc, v64, v63, bzip2, bit7, corrupt, emptyCorrupt, shortStored, storedPlain});

  struct TCase {
    const char *Name;
    std::optional<std::string> Content; // nullopt: a prefix check only
    int Failures;
    TAbErrorClass ErrorClass;
    int ErrorCode;
  };
  const TCase cases[] = {
      {"crc.txt", "the whole content", 1, TAbErrorClass::ecArchive, 19},
      {"v64.txt", "", 1, TAbErrorClass::ecArchive, 1},
      {"v63.txt", "sixty-three", 0, {}, 0},
      {"bz.txt", "", 1, TAbErrorClass::ecArchive, 2},
      {"bit7.txt", "deflated with bit 7 set", 0, {}, 0},
      {"corrupt.txt", std::nullopt, 1, TAbErrorClass::ecOther, 0},
      {"empty.txt", "", 0, {}, 0},
      {"short.bin", "01234", 1, TAbErrorClass::ecFilerError, 0},
      {"stored-plain.txt", "not encrypted", 0, {}, 0},
  };
  for (const TCase &c : cases) {
    TReader r(zip);
    const std::string got = r.Extract(c.Name);
    if (c.Content) {
      EXPECT_EQ(got, *c.Content) << c.Name;
    } else {
      EXPECT_EQ(got, corrupt.Data.substr(0, got.size())) << c.Name; // what was decoded is a true prefix
    }
    ASSERT_EQ(r.Failures.size(), static_cast<std::size_t>(c.Failures)) << c.Name;
    if (c.Failures > 0) {
      EXPECT_EQ(r.Failures[0].ErrorClass, c.ErrorClass) << c.Name;
      EXPECT_EQ(r.Failures[0].ErrorCode, c.ErrorCode) << c.Name;
    }
  }
}

TEST(AbZipArchive, BadLocalHeaderAndMissingTargetAreContained) {
  std::string zip = MakeTestZip({Encrypted("a.txt", "x")});
  zip[2] = 'X'; // the local header's signature
  TReader r(zip);
  EXPECT_EQ(r.Extract("a.txt"), "");
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].ErrorCode, 24);

  r.Kit.ExtractToStream("a.txt", nullptr);
  ASSERT_EQ(r.Failures.size(), 2u);
  EXPECT_EQ(r.Failures[1].ErrorCode, 17);
  EXPECT_EQ(r.Failures[1].Message, "Invalid Stream");
}

TEST(AbZipArchive, NamesDecodeInTheirOrderOfPreference) {
  using velmora::testing::Put16;
  using velmora::testing::Put32;
  const std::string rawLatin = "\xE9.txt"; // not UTF-8
  const auto unicodePath = [&](std::uint32_t crc) {
    std::string f;
    Put16(f, 0x7075);
    const std::string utf8 = "\xC3\xA9.txt";
    Put16(f, static_cast<std::uint16_t>(5 + utf8.size()));
    f += '\x01';
    Put32(f, crc);
    return f + utf8;
  };
  std::string nucx;
  {
    const std::u16string name = u"\u00e9\u4e2d.txt";
    Put16(nucx, 0x554E);
    Put16(nucx, static_cast<std::uint16_t>(8 + 2 * name.size()));
    nucx += "NUCX";
    Put32(nucx, static_cast<std::uint32_t>(name.size()));
    for (const char16_t c : name) {
      Put16(nucx, static_cast<std::uint16_t>(c));
    }
  }
  struct TCase {
    const char *What;
    std::string Raw;
    std::uint16_t Flags;
    std::uint16_t MadeBy;
    std::string Extra;
    const char *Expected;
  };
  const TCase cases[] = {
      {"UTF-8 bytes without bit 11", "\xC3\xA9.txt", 0, 0x0314, "", "\xC3\xA9.txt"},
      {"bit 11 with bytes that are not UTF-8", "\xE9.txt", 0x0800, 0x0314, "", "\xEF\xBF\xBD.txt"},
      {"unicode path with the right CRC", rawLatin, 0, 0x0014, unicodePath(velmora::testing::Crc32Of(rawLatin)),
       "\xC3\xA9.txt"},
      {"unicode path with a wrong CRC, MS-DOS host: CP437", rawLatin, 0, 0x0014, unicodePath(1), "\xCE\x98.txt"},
      {"unicode path with a wrong CRC, Unix host: Windows-1252", rawLatin, 0, 0x0314, unicodePath(1), "\xC3\xA9.txt"},
      {"NUCX field", rawLatin, 0, 0x0314, nucx, "\xC3\xA9\xE4\xB8\xAD.txt"},
      {"Unix host, bytes only in the OEM letter set: CP437", "\x81.txt", 0, 0x0314, "", "\xC3\xBC.txt"},
      {"ASCII", "plain/name.txt", 0, 0x0314, "", "plain/name.txt"},
  };
  for (const TCase &c : cases) {
    TTestZipEntry e = Encrypted(c.Raw, "x");
    e.ExtraFlags |= c.Flags;
    e.VersionMadeBy = c.MadeBy;
    e.CentralExtra = c.Extra;
    TReader r(MakeTestZip({e}));
    ASSERT_EQ(r.Kit.Count(), 1u);
    EXPECT_EQ(r.Kit.Archive()->ItemList()[0].FileName(), c.Expected) << c.What;
  }
}

TEST(AbZipArchive, AnotherOemCodePageChangesCodePageNames) {
  // 0xA6 is "ª" in code page 437 and "Ž" in 852.
  TTestZipEntry e = Encrypted("\xA6.txt", "x");
  e.VersionMadeBy = 0x0014; // MS-DOS
  const std::string zip = MakeTestZip({e});
  TCodePages::SetSystemCodePages(1252, 852);
  std::string name852;
  {
    TReader r(zip);
    name852 = r.Kit.Archive()->ItemList()[0].FileName();
  }
  TCodePages::SetSystemCodePages(1252, 437);
  TReader r437(zip);
  EXPECT_EQ(name852, "\xC5\xBD.txt");
  EXPECT_EQ(r437.Kit.Archive()->ItemList()[0].FileName(), "\xC2\xAA.txt");
}

TEST(AbZipArchive, Zip64ExtraFieldSuppliesSizesAndOffset) {
  TTestZipEntry e = Encrypted("big.txt", Text(10000));
  e.Zip64 = true;
  TTestZipOptions options;
  options.Zip64End = true;
  TReader r(MakeTestZip({Encrypted("first.txt", "1"), e}, options));
  EXPECT_EQ(r.Extract("big.txt"), e.Data);
  EXPECT_TRUE(r.Failures.empty());

  // A Zip64 field too short for what the header escapes fails the opening.
  TTestZipEntry cut = Encrypted("cut.txt", "x");
  cut.CentralExtra = std::string("\x01\x00\x04\x00\x00\x00\x00\x00", 8);
  cut.UncompressedSize = 0xFFFFFFFFu;
  EXPECT_EQ(OpenError(MakeTestZip({cut})), "Stream read error");
}

// Deflate64 data of stored blocks only: enough to run the method-9 decoder
// over content of any size.
std::string StoredDeflate64(const std::string &data) {
  std::string out;
  for (std::size_t at = 0; at < data.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    const bool last = at + n >= data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out += data.substr(at, n);
  }
  return out;
}

TEST(AbZipArchive, OutputIsHeldToTheDeclaredSizeAtEveryReadSize) {
  // 70,000 bytes: more than one 64 KiB buffer of each decoder.
  const std::string content = Text(70000, 11);
  const std::int64_t actual = static_cast<std::int64_t>(content.size());
  struct TCase {
    std::uint16_t Method;
    std::int64_t Declared;
    std::int64_t Delivered;
    int ErrorCode;       // 0: no failure
    std::string Message; // of the failure
  };
  const auto larger = [](std::int64_t declared) {
    return "Entry is larger than its declared size of " + std::to_string(declared) + " bytes";
  };
  const auto holds = [&](std::int64_t declared) {
    return "Entry holds " + std::to_string(actual) + " bytes, not its declared size of " + std::to_string(declared) +
           " bytes";
  };
  std::vector<TCase> cases;
  for (const std::uint16_t method : {0, 8, 9}) {
    cases.push_back({method, actual, actual, 0, ""});
    for (const std::int64_t declared : {std::int64_t{1}, std::int64_t{65535}, std::int64_t{65536}, actual - 1}) {
      cases.push_back({method, declared, declared, 25, larger(declared)});
    }
    // Too short: a stored copy runs out of data (the stream layer's read
    // error); decoded data ends early with a CRC-32 that matches what is there.
    cases.push_back(method == 0 ? TCase{method, actual + 1, actual, 0, "Stream read error"}
                                : TCase{method, actual + 1, actual, 25, holds(actual + 1)});
    // Size 0: nothing is decoded, written or checked.
    cases.push_back({method, 0, 0, 0, ""});
  }

  std::vector<TTestZipEntry> entries;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TTestZipEntry e = Encrypted("e" + std::to_string(i), content);
    e.Method = cases[i].Method;
    if (e.Method == 9) {
      e.RawData = StoredDeflate64(content);
    }
    e.UncompressedSize = static_cast<std::uint32_t>(cases[i].Declared);
    entries.push_back(e);
  }
  const std::string zip = MakeTestZip(entries);
  for (const std::size_t cap : {std::size_t{0}, std::size_t{7}, std::size_t{65536}}) {
    TReader r(zip, Password, cap);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const TCase &c = cases[i];
      SCOPED_TRACE("cap " + std::to_string(cap) + ", method " + std::to_string(c.Method) + ", declared " +
                   std::to_string(c.Declared));
      r.Failures.clear();
      EXPECT_EQ(r.Extract(entries[i].Name), content.substr(0, static_cast<std::size_t>(c.Delivered)));
      if (c.Message.empty()) {
        EXPECT_TRUE(r.Failures.empty());
        continue;
      }
      ASSERT_EQ(r.Failures.size(), 1u);
      EXPECT_EQ(r.Failures[0].ErrorCode, c.ErrorCode);
      EXPECT_EQ(r.Failures[0].Message, c.Message);
    }
  }
}

TEST(AbZipArchive, ItemRangesAndOverlaps) {
  const std::string zip = MakeTestZip({Encrypted("a.txt", "first"), Encrypted("b.txt", Text(3000))});
  TReader sound(zip);
  TAbZipArchive &archive = *sound.Kit.Archive();
  const auto a = archive.ItemRange(0);
  const auto b = archive.ItemRange(1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Start, 0);
  // Header, name, then the data view's bytes; the data descriptor lies between.
  EXPECT_EQ(a->End, 30 + 5 + archive.ItemList()[0].CompressedSize());
  EXPECT_EQ(b->Start, archive.ItemList()[1].RelativeOffset());
  EXPECT_GE(b->Start, a->End);
  EXPECT_FALSE(archive.FindOverlappingItems().has_value());

  // The second entry's local header moved into the first one's data: both
  // ranges are read from the same bytes in part.
  struct TCase {
    const char *Name;
    std::int64_t Offset; // of the second entry's local header, from its own
    bool Overlaps;
  };
  const TCase cases[] = {
      {"same header", 0, true},
      {"inside the first entry's data", 40, true},
      {"right after the first entry's data", a->End, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Point b's central header at the offset by patching the directory, and
    // copy b's local header there when it is not a's.
    std::string bytes = zip;
    const std::size_t directory = bytes.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(directory, std::string::npos);
    for (int k = 0; k < 4; ++k) {
      bytes[directory + 42 + static_cast<std::size_t>(k)] = static_cast<char>((c.Offset >> (8 * k)) & 0xFF);
    }
    if (c.Offset != 0) {
      const auto from = static_cast<std::size_t>(b->Start);
      bytes.replace(static_cast<std::size_t>(c.Offset), 30 + 5, bytes.substr(from, 30 + 5));
    }
    TReader r(bytes);
    const auto overlap = r.Kit.Archive()->FindOverlappingItems();
    EXPECT_EQ(overlap.has_value(), c.Overlaps);
    if (overlap) {
      EXPECT_EQ(overlap->first, 0u);
      EXPECT_EQ(overlap->second, 1u);
    }
  }
}

// ---------------------------------------------------------------------------
// The reader's Deflate entries against the inflater's hand-made streams: the
// whole extraction path (data view, decrypting reader, zlib for method 8, the
// inflater for method 9, CRC writer) makes the same bytes of each stream and
// fails exactly where the inflater fails.

namespace {

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

class AbZipDeflateEntries : public ::testing::TestWithParam<inflatecases::THexCase> {};

} // namespace

TEST_P(AbZipDeflateEntries, DecodeAsTheInflaterDoes) {
  const inflatecases::THexCase &c = GetParam();
  std::string expected;
  for (int i = 0; i < c.Times; ++i) {
    expected += c.Output;
  }
  const bool fails = c.Error != nullptr;
  std::vector<TTestZipEntry> entries;
  for (const bool encrypted : {false, true}) {
    TTestZipEntry e = Encrypted(encrypted ? "encrypted.bin" : "plain.bin", expected);
    if (!encrypted) {
      e.Password.reset();
      e.ExtraFlags = 0;
    }
    e.Method = c.Deflate64 ? 9 : 8;
    e.RawData = FromHex(c.Hex);
    // A failing stream is declared one byte longer than what it yields: a
    // size of 0 would skip decoding, and a decoder that wrongly accepted the
    // stream then shows up as an entry too short, not as an inflate error.
    e.UncompressedSize = static_cast<std::uint32_t>(expected.size() + (fails ? 1 : 0));
    entries.push_back(e);
  }
  const std::string zip = MakeTestZip(entries);
  for (const std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{31}}) {
    TReader r(zip, Password, cap);
    for (const TTestZipEntry &e : entries) {
      SCOPED_TRACE(e.Name + ", read size " + std::to_string(cap));
      r.Failures.clear();
      const std::string got = r.Extract(e.Name);
      EXPECT_TRUE(got == expected) << got.size() << " bytes, expected " << expected.size();
      if (!fails) {
        EXPECT_TRUE(r.Failures.empty()) << r.Failures.front().Message;
        continue;
      }
      ASSERT_EQ(r.Failures.size(), 1u);
      EXPECT_EQ(r.Failures[0].ErrorClass, TAbErrorClass::ecOther) << r.Failures[0].Message;
      EXPECT_EQ(r.Failures[0].ErrorCode, 0);
      EXPECT_TRUE(r.Failures[0].Message.starts_with("Inflate error: ")) << r.Failures[0].Message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InflaterTable, AbZipDeflateEntries, ::testing::ValuesIn(inflatecases::HexCases),
                         [](const auto &testInfo) { return std::string(testInfo.param.Name); });

// ---------------------------------------------------------------------------
// Where the end record and the Zip64 records are found.

namespace {

using velmora::testing::Put16;
using velmora::testing::Put32;
using velmora::testing::Put64;

void PutAt(std::string &bytes, std::size_t at, std::uint64_t value, int width) {
  for (int k = 0; k < width; ++k) {
    bytes[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
  }
}

std::size_t CountOf(const std::string &bytes, const std::string &what) {
  std::size_t n = 0;
  for (auto at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) {
    ++n;
  }
  return n;
}

const std::string EndSignature("PK\x05\x06", 4);
const std::string LocatorSignature("PK\x06\x07", 4);

// The archive's one stored entry, "a", when the archive has one.
constexpr std::size_t StoredEntryOverhead = 30 + 1 + 46 + 1;

// An archive whose end record starts at recordAt, followed by tail bytes:
// its comment, or, when tailIsComment is false, other data after the
// archive (the comment length then 0). At 0 the archive has no entry; from
// StoredEntryOverhead on it holds one stored entry "a" filling the space.
std::string ArchiveWithEndRecordAt(std::size_t recordAt, const std::string &tail, bool tailIsComment) {
  TTestZipOptions options;
  (tailIsComment ? options.Comment : options.Suffix) = tail;
  std::vector<TTestZipEntry> entries;
  if (recordAt > 0) {
    TTestZipEntry e;
    e.Name = "a";
    e.Method = 0;
    e.Data = Text(recordAt - StoredEntryOverhead, static_cast<unsigned>(recordAt));
    entries.push_back(e);
  }
  return MakeTestZip(entries, options);
}

// The distances from the end of the stream to the start of each window of
// the end-record search: the first window is the last 512 bytes, each next
// one doubles up to 64 KiB and ends 22 bytes after the start of the one
// before.
std::vector<std::size_t> WindowStartsFromTheEnd() {
  std::vector<std::size_t> starts;
  std::size_t size = 512;
  std::size_t start = 512;
  while (start < 200000) {
    starts.push_back(start);
    size = std::min<std::size_t>(size * 2, 65536);
    start = start - 22 + size;
  }
  return starts;
}

} // namespace

TEST(AbZipEndRecordSearch, RecordsAcrossWindowBordersAndAtTheStartAreFound) {
  // Tails whose length puts the record just inside a window, across its
  // start (so that only the next window, which overlaps it by 22 bytes, holds
  // the record whole) or just before it, at every border up to the fixed
  // 64 KiB windows; the record at the stream's first byte, in a last window
  // begun at 0, or further in.
  const auto borders = WindowStartsFromTheEnd();
  ASSERT_EQ(borders[1], 512u - 22u + 1024u);
  const std::string longTail = Text(borders.back() + 2, 3);
  for (const std::size_t recordAt : {std::size_t{0}, std::size_t{100}, std::size_t{70000}}) {
    for (const std::size_t border : borders) {
      for (std::size_t tailLength = border - 24 - 22; tailLength <= border + 2; ++tailLength) {
        for (const bool tailIsComment : {true, false}) {
          if (tailIsComment && tailLength > 65535) {
            continue;
          }
          SCOPED_TRACE("record at " + std::to_string(recordAt) + ", " + std::to_string(tailLength) + " bytes of " +
                       (tailIsComment ? "comment" : "data") + " after it");
          const std::string tail = longTail.substr(0, tailLength);
          const std::string zip = ArchiveWithEndRecordAt(recordAt, tail, tailIsComment);
          ASSERT_EQ(zip.find(EndSignature), recordAt);
          ASSERT_EQ(CountOf(zip, EndSignature), 1u);
          TReader r(zip);
          ASSERT_EQ(r.Kit.Count(), recordAt == 0 ? 0u : 1u);
          EXPECT_TRUE(r.Kit.Archive()->Footer().FZipfileComment == (tailIsComment ? tail : ""));
          if (recordAt > 0) {
            EXPECT_EQ(r.Extract("a").size(), recordAt - StoredEntryOverhead);
            EXPECT_TRUE(r.Failures.empty());
          }
        }
      }
    }
  }
}

TEST(AbZipEndRecordSearch, RejectedCandidateEndsItsWindowOnly) {
  // A copy of the end-record signature in the archive comment, with a
  // comment length larger than the bytes after it, is a candidate that is
  // rejected. It hides the real record when both are in the same window and
  // no later window reaches the record; the last window, begun at 0, keeps
  // its size and so may reach back over both.
  struct TCase {
    const char *What;
    std::size_t Size;     // of the whole stream
    std::size_t RecordAt; // the real end record
    std::size_t DecoyAt;  // the copy of its signature
    bool Opens;
  };
  const TCase cases[] = {
      {"decoy and record in the first window", 3000, 3000 - 300, 3000 - 100, false},
      {"decoy in the first window, record in the third", 3000, 3000 - 1600, 3000 - 100, true},
      {"decoy and record in the third window", 10000, 10000 - 1600, 10000 - 1550, false},
      {"decoy last in the first window, record just past its start", 5000, 5000 - 600, 5000 - 505, true},
      {"decoy across the first border: the second window's first candidate", 5000, 5000 - 600, 5000 - 520, false},
      {"last window reaches the hidden record, not the decoy", 1400, 950, 1100, true},
      {"last window reaches the decoy again", 1400, 900, 1000, false},
      {"record at 0 behind a decoy in the first window", 1400, 0, 1300, true},
      {"record at 0 behind a decoy in the first of many windows", 60000, 0, 60000 - 100, true},
      // Windows stop growing at 64 KiB, so the last one does not reach the
      // decoy; the record is followed by other data, its comment empty.
      {"last window of 64 KiB, below a decoy in the seventh", 150000, 10000, 90000, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    // The bytes after the record: its comment, or other data when they are
    // more than a comment can hold.
    std::string tail = Text(c.Size - c.RecordAt - 22, 5);
    const std::size_t decoy = c.DecoyAt - c.RecordAt - 22;
    tail.replace(decoy, 4, EndSignature);
    tail[decoy + 20] = '\xFF'; // a comment length past the end of the stream
    tail[decoy + 21] = '\xFF';
    const std::string zip = ArchiveWithEndRecordAt(c.RecordAt, tail, tail.size() <= 65535);
    ASSERT_EQ(zip.size(), c.Size);
    ASSERT_EQ(zip.find(EndSignature), c.RecordAt);
    ASSERT_EQ(CountOf(zip, EndSignature), 2u);
    for (const std::size_t cap : ReadSizes) {
      EXPECT_EQ(OpenError(zip, cap), c.Opens ? "" : "Invalid file - not a PKZip file") << "read size " << cap;
    }
  }
}

TEST(AbZipZip64, OnlyEscapedFieldsAreTakenFromTheZip64Record) {
  // An archive of two entries with a Zip64 end record and locator, whose end
  // record escapes one field at a time. The Zip64 record holds the true value
  // of the escaped field and wrong values for all the others, which must be
  // taken from the end record.
  TTestZipOptions options;
  options.Zip64End = true;
  const std::vector<TTestZipEntry> entries = {Encrypted("site/a.html", "first"), Encrypted("site/b.html", Text(2000))};
  const std::string base = MakeTestZip(entries, options);
  const std::size_t end = base.size() - 22;
  const std::size_t locator = end - 20;
  ASSERT_EQ(base.substr(locator, 4), LocatorSignature);
  const std::size_t record = locator - 56;
  const std::size_t directory = base.find(std::string("PK\x01\x02", 4));
  const std::size_t directorySize = record - directory;

  struct TField {
    const char *Name;
    std::size_t EndAt; // in the end record
    int EndWidth;
    std::uint64_t Value;  // true value
    std::size_t RecordAt; // in the Zip64 record; 0: none
    int RecordWidth;
    std::uint64_t Wrong; // what the Zip64 record holds when the field is not escaped
  };
  const TField fields[] = {
      {"disk number", 4, 2, 0, 16, 4, 3},
      {"directory start disk", 6, 2, 0, 20, 4, 4},
      {"entries on this disk", 8, 2, 2, 24, 8, 77},
      {"total entries", 10, 2, 2, 32, 8, 3},
      {"directory size", 12, 4, directorySize, 40, 8, directorySize + 46},
      {"directory offset", 16, 4, directory, 48, 8, 1},
  };
  struct TCase {
    const char *What;
    int Escaped; // index into fields; -1: none (the Zip64 records are then not read)
    std::uint32_t TotalDisks;
    std::string Error;
  };
  const std::string spanned = "Spanned archives must be opened as file streams";
  const TCase cases[] = {
      {"nothing escaped", -1, 1, ""},
      {"nothing escaped, locator of two disks", -1, 2, ""},
      {"disk number", 0, 1, ""},
      {"directory start disk", 1, 1, ""},
      {"entries on this disk", 2, 1, ""},
      {"total entries", 3, 1, ""},
      {"directory size", 4, 1, ""},
      {"directory offset", 5, 1, ""},
      // The locator's count of disks stands for the disk number whenever the
      // archive is a Zip64 one, whichever field made it so.
      {"directory offset, locator of two disks", 5, 2, spanned},
      {"disk number, locator of two disks", 0, 2, spanned},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    std::string zip = base;
    PutAt(zip, locator + 16, c.TotalDisks, 4);
    for (int i = 0; i < static_cast<int>(std::size(fields)); ++i) {
      const TField &f = fields[i];
      const bool escaped = i == c.Escaped;
      PutAt(zip, end + f.EndAt, escaped ? (f.EndWidth == 2 ? 0xFFFFu : 0xFFFFFFFFu) : f.Value, f.EndWidth);
      PutAt(zip, record + f.RecordAt, escaped ? f.Value : f.Wrong, f.RecordWidth);
    }
    for (const std::size_t cap : ReadSizes) {
      EXPECT_EQ(OpenError(zip, cap), c.Error) << "read size " << cap;
    }
    if (!c.Error.empty()) {
      continue;
    }
    TReader r(zip);
    const TAbZipDirectoryFileFooter &footer = r.Kit.Archive()->Footer();
    EXPECT_EQ(footer.FDiskNumber, 0u);
    EXPECT_EQ(footer.FStartDiskNumber, 0u);
    EXPECT_EQ(footer.FEntriesOnDisk, 2);
    EXPECT_EQ(footer.FTotalEntries, 2);
    EXPECT_EQ(footer.FDirectorySize, static_cast<std::int64_t>(directorySize));
    EXPECT_EQ(footer.FDirectoryOffset, static_cast<std::int64_t>(directory));
    ASSERT_EQ(r.Kit.Count(), 2u);
    for (const TTestZipEntry &e : entries) {
      EXPECT_EQ(r.Extract(e.Name), e.Data);
    }
    EXPECT_TRUE(r.Failures.empty());
  }
}

TEST(AbZipZip64, LocatorIsFoundAtAnyDistanceBeforeTheEndRecord) {
  // Other bytes between the locator and the end record put the locator
  // further back, across the 64 KiB steps in which it is searched for; the
  // nearest copy of its signature is the one used.
  TTestZipOptions options;
  options.Zip64End = true;
  const std::vector<TTestZipEntry> entries = {Encrypted("site/a.html", "first"), Encrypted("site/b.html", Text(2000))};
  const std::string base = MakeTestZip(entries, options);
  const std::size_t end = base.size() - 22;
  struct TCase {
    std::size_t Gap;                          // bytes between the locator's end and the end record
    std::optional<std::size_t> FakeLocatorAt; // from the gap's start: a copy pointing at the first local header
    std::string Error;
  };
  const std::string invalid = "Invalid file - not a PKZip file";
  const TCase cases[] = {
      {0, std::nullopt, ""},
      {1, std::nullopt, ""},
      {65535, std::nullopt, ""},
      {65536, std::nullopt, ""},
      {65537, std::nullopt, ""},
      {65538, std::nullopt, ""},
      {131072, std::nullopt, ""},
      {131073, std::nullopt, ""},
      {131074, std::nullopt, ""},
      {200000, std::nullopt, ""},
      {70000, std::size_t{40000}, invalid},
      {70000, std::size_t{0}, invalid},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE("gap " + std::to_string(c.Gap) +
                 (c.FakeLocatorAt ? ", fake locator at " + std::to_string(*c.FakeLocatorAt) : ""));
    std::string gap = Text(c.Gap, 9);
    if (c.FakeLocatorAt) {
      std::string fake = LocatorSignature;
      Put32(fake, 0);
      Put64(fake, 0);
      Put32(fake, 1);
      gap.replace(*c.FakeLocatorAt, fake.size(), fake);
    }
    std::string zip = base;
    zip.insert(end, gap);
    ASSERT_EQ(CountOf(zip, LocatorSignature), c.FakeLocatorAt ? 2u : 1u);
    for (const std::size_t cap : ReadSizes) {
      EXPECT_EQ(OpenError(zip, cap), c.Error) << "read size " << cap;
    }
    if (!c.Error.empty()) {
      continue;
    }
    TReader r(zip);
    ASSERT_EQ(r.Kit.Count(), 2u);
    for (const TTestZipEntry &e : entries) {
      EXPECT_EQ(r.Extract(e.Name), e.Data);
    }
    EXPECT_TRUE(r.Failures.empty());
  }
}

TEST(AbZipZip64, ExtraFieldHoldsOnlyTheEscapedValuesInOrder) {
  // Every combination of escaped header fields of the second entry: its
  // Zip64 extra field holds just those values, in the order uncompressed
  // size, compressed size, local header offset, disk number.
  const std::vector<TTestZipEntry> plain = {Encrypted("site/a.html", "first"), Encrypted("site/b.html", Text(3000))};
  const std::string reference = MakeTestZip(plain);
  const std::size_t second = reference.find(std::string("PK\x01\x02", 4), reference.find("PK\x01\x02") + 1);
  ASSERT_NE(second, std::string::npos);
  const auto field = [&](std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int k = width; k-- > 0;) {
      v = (v << 8) | static_cast<unsigned char>(reference[second + at + static_cast<std::size_t>(k)]);
    }
    return v;
  };
  struct TField {
    const char *Name;
    std::size_t HeaderAt; // in the central header
    int HeaderWidth;
    int ExtraWidth;
  };
  const TField fields[] = {
      {"uncompressed size", 24, 4, 8},
      {"compressed size", 20, 4, 8},
      {"offset", 42, 4, 8},
      {"disk", 34, 2, 4},
  };
  for (unsigned mask = 1; mask < 16; ++mask) {
    std::string names;
    std::string extraData;
    for (unsigned i = 0; i < 4; ++i) {
      if ((mask & (1u << i)) != 0) {
        names += std::string(names.empty() ? "" : ", ") + fields[i].Name;
        const std::uint64_t value = field(fields[i].HeaderAt, fields[i].HeaderWidth);
        fields[i].ExtraWidth == 8 ? Put64(extraData, value) : Put32(extraData, static_cast<std::uint32_t>(value));
      }
    }
    SCOPED_TRACE(names);
    std::vector<TTestZipEntry> entries = plain;
    std::string extra;
    Put16(extra, 0x0001);
    Put16(extra, static_cast<std::uint16_t>(extraData.size()));
    entries[1].CentralExtra = extra + extraData;
    // The same bytes up to the second central header's extra-field length.
    std::string zip = MakeTestZip(entries);
    ASSERT_TRUE(zip.compare(0, second + 30, reference, 0, second + 30) == 0);
    for (unsigned i = 0; i < 4; ++i) {
      if ((mask & (1u << i)) != 0) {
        PutAt(zip, second + fields[i].HeaderAt, 0xFFFFFFFFu, fields[i].HeaderWidth);
      }
    }
    TReader r(zip);
    ASSERT_EQ(r.Kit.Count(), 2u);
    const TAbZipItem &item = r.Kit.Archive()->ItemList()[1];
    EXPECT_EQ(item.UncompressedSize(), 3000);
    EXPECT_EQ(item.CompressedSize(), static_cast<std::int64_t>(field(20, 4)));
    EXPECT_EQ(item.RelativeOffset(), static_cast<std::int64_t>(field(42, 4)));
    for (const TTestZipEntry &e : plain) {
      EXPECT_EQ(r.Extract(e.Name), e.Data);
    }
    EXPECT_TRUE(r.Failures.empty());
  }
}

TEST(AbZipArchive, LocalHeaderGivesOnlyItsFlagsTimeAndLengths) {
  // Method, encryption, CRC-32, sizes and version all come from the central
  // directory; the local header's copies may say anything.
  struct TCase {
    const char *What;
    std::size_t At; // in the local header
    int Width;
    std::uint32_t Value;
  };
  const TCase cases[] = {
      {"version needed 6.4", 4, 2, 64},  {"not encrypted", 6, 2, 0x000A},
      {"method stored", 8, 2, 0},        {"method 99", 8, 2, 99},
      {"date", 12, 2, 0x1234},           {"CRC-32", 14, 4, 0x01020304},
      {"compressed size 0", 18, 4, 0},   {"compressed size escaped", 18, 4, 0xFFFFFFFFu},
      {"uncompressed size 1", 22, 4, 1},
  };
  const TTestZipEntry e = Encrypted("site/index.html", Text(5000));
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    std::string zip = MakeTestZip({e});
    PutAt(zip, c.At, c.Value, c.Width);
    TReader r(zip);
    EXPECT_EQ(r.Extract(e.Name), e.Data);
    EXPECT_TRUE(r.Failures.empty());
  }
}
