// The archive reader over the damaged archives of tests/data/hostile: each
// one either fails to open with the exact error, or opens and reports exactly
// one contained failure for its entry after writing exactly the bytes decoded
// before it. Nothing escapes, crashes or hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/AbExceptions.h"
#include "archive/AbZipKit.h"
#include "support/HostileFixtures.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"

using namespace velmora;
using namespace velmora::archive;
using velmora::testing::HostileContent;
using velmora::testing::HostilePassword;

namespace {

// The one entry checked in every fixture; in overlapping-entries.zip it is the second of the
// overlapping pair, after site/first.html.
constexpr char EntryName[] = "site/index.html";

// Every .zip file in this folder must have a row in Cases.
std::string HostileDir() {
  return std::string(velmora::testing::TestDataDir()) + "/hostile";
}

// With OpenError set, opening must fail with that text and the other fields stay zero or empty;
// with nullptr, they describe the single failure reported for extracting EntryName.
struct TCase {
  const char *File;
  const char *OpenError; // nullptr: opens, and extracting the entry fails as below
  TAbErrorClass ErrorClass;
  int ErrorCode;
  const char *Message;   // nullptr: the entry extracts whole, but overlaps another
  std::size_t Delivered; // the first bytes of HostileContent() written before the failure
};

// Open errors are compared with what() as exact strings.
constexpr const char *Invalid = "Invalid file - not a PKZip file";
constexpr const char *ReadError = "Stream read error";
constexpr const char *Spanned = "Spanned archives must be opened as file streams";
constexpr TAbErrorClass Archive = TAbErrorClass::ecArchive;
constexpr TAbErrorClass Filer = TAbErrorClass::ecFilerError;
constexpr TAbErrorClass Other = TAbErrorClass::ecOther;

// Delivered is how many leading bytes of HostileContent reach the output before the failure:
// truncated-deflate.zip writes 700 first, and size-larger-than-declared.zip stops at its declared
// 100.
constexpr TCase Cases[] = {
    {"eocd-missing.zip", Invalid, {}, 0, nullptr, 0},
    {"eocd-comment-too-long.zip", Invalid, {}, 0, nullptr, 0},
    {"cdir-bad-signature.zip", Invalid, {}, 0, nullptr, 0},
    {"cdir-offset-past-end.zip", Invalid, {}, 0, nullptr, 0},
    {"cdir-extra-field-past-end.zip", ReadError, {}, 0, nullptr, 0},
    {"zip64-locator-missing.zip", Invalid, {}, 0, nullptr, 0},
    {"zip64-record-bad-signature.zip", Invalid, {}, 0, nullptr, 0},
    {"zip64-record-past-end.zip", ReadError, {}, 0, nullptr, 0},
    {"zip64-locator-zero-disks.zip", Spanned, {}, 0, nullptr, 0},
    {"zip64-cdir-offset-negative.zip", Invalid, {}, 0, nullptr, 0},
    {"spanned-disk1.zip", Spanned, {}, 0, nullptr, 0},
    {"huge-entry-count.zip", Invalid, {}, 0, nullptr, 0},
    {"local-header-bad-signature.zip", nullptr, Archive, 24, Invalid, 0},
    {"local-extra-field-past-end.zip", nullptr, Filer, 0, ReadError, 0},
    {"entry-offset-past-end.zip", nullptr, Archive, 24, Invalid, 0},
    {"zip64-offset-negative.zip", nullptr, Archive, 24, Invalid, 0},
    {"zip64-negative-compressed-size.zip", nullptr, Filer, 0, ReadError, 0},
    {"zip64-negative-uncompressed-size.zip", nullptr, Archive, 19, "Failed CRC Check", 0},
    {"truncated-deflate.zip", nullptr, Other, 0, "Inflate error: unexpected end of data", 700},
    {"deflate-btype3.zip", nullptr, Other, 0, "Inflate error: invalid block type", 700},
    {"deflate-stored-length-mismatch.zip", nullptr, Other, 0, "Inflate error: invalid stored block lengths", 700},
    {"deflate-distance-too-far.zip", nullptr, Other, 0, "Inflate error: invalid distance too far back", 26},
    {"deflate-distance-code-30.zip", nullptr, Other, 0, "Inflate error: invalid distance code", 26},
    {"deflate64-truncated.zip", nullptr, Other, 0, "Inflate error: unexpected end of data", 511},
    {"deflate64-distance-too-far.zip", nullptr, Other, 0, "Inflate error: distance too far back", 26},
    {"stored-shorter-than-size.zip", nullptr, Filer, 0, ReadError, 600},
    {"bad-crc.zip", nullptr, Archive, 19, "Failed CRC Check", 1040},
    {"encryption-header-short.zip", nullptr, Filer, 0, ReadError, 0},
    {"version-needed-64.zip", nullptr, Archive, 1, "Cannot extract file - newer version required", 0},
    {"method-lzma.zip", nullptr, Archive, 2, "Cannot extract file - unsupported compression method", 0},
    {"size-larger-than-declared.zip", nullptr, Archive, 25, "Entry is larger than its declared size of 100 bytes", 100},
    {"size-4gib-holds-5.zip", nullptr, Archive, 25, "Entry holds 5 bytes, not its declared size of 4294967296 bytes",
     5},
    {"stored-longer-than-size.zip", nullptr, Archive, 25, "Entry is larger than its declared size of 1040 bytes", 1040},
    {"deflate64-larger-than-size.zip", nullptr, Archive, 25, "Entry is larger than its declared size of 100 bytes",
     100},
    {"overlapping-entries.zip", nullptr, {}, 0, nullptr, 1040},
    {"password-mismatch.zip", nullptr, Archive, 4, "Cannot extract file - invalid password", 0},
};

// Takes what it is given and records the total and the largest single write:
// a decoder bounded by the declared size never hands over more.
class TRecordingSink final : public TStream {
public:
  // Nothing is read back; the sink only counts.
  std::size_t Read(std::span<std::byte> /*buffer*/) override { return 0; }
  std::size_t Write(std::span<const std::byte> buffer) override {
    Total += buffer.size();
    Largest = std::max(Largest, buffer.size());
    return buffer.size();
  }
  // Ignores its arguments and reports the bytes written so far as the position.
  std::int64_t Seek(std::int64_t /*offset*/, TSeekOrigin /*origin*/) override {
    return static_cast<std::int64_t>(Total);
  }
  std::size_t Total = 0;
  std::size_t Largest = 0;
};

// One failure as passed to OnProcessItemFailure.
struct TFailure {
  TAbErrorClass ErrorClass;
  int ErrorCode;
  std::string Message;
};

// A reader over one fixture's bytes that records the failures it reports.
struct TFixture {
  // Bytes is declared before Stream, so it is filled before Stream is built over it; reordering
  // these members would give Stream a span over a string not yet read.
  std::string Bytes;
  TReadOnlyMemoryStream Stream;
  TAbZipKit Kit;
  std::vector<TFailure> Failures;

  // The password is set before any open so encrypted entries can be tried. The handler captures
  // this, so a copied or moved fixture would still append to the old object's Failures.
  explicit TFixture(const std::string &file)
      : Bytes(velmora::testing::ReadFileBytes(HostileDir() + "/" + file)), Stream(std::as_bytes(std::span(Bytes))) {
    Kit.SetPassword(HostilePassword);
    Kit.OnProcessItemFailure = [this](TAbArchive &, const TAbZipItem &, TAbProcessType, TAbErrorClass cls, int code,
                                      std::string_view message) {
      Failures.push_back({cls, code, std::string(message)});
    };
  }
};

} // namespace

TEST(HostileArchive, EachFixtureFailsExactlyAsDocumented) {
  const std::string content = HostileContent();
  for (const TCase &c : Cases) {
    SCOPED_TRACE(c.File);
    TFixture f(c.File);
    ASSERT_FALSE(f.Bytes.empty());
    if (c.OpenError != nullptr) {
      try {
        // SetStream opens the archive; for these rows it must throw a velmora::Exception whose
        // message equals OpenError exactly.
        f.Kit.SetStream(&f.Stream);
        ADD_FAILURE() << "opened";
      } catch (const velmora::Exception &e) {
        EXPECT_STREQ(e.what(), c.OpenError);
      }
      continue;
    }
    f.Kit.SetStream(&f.Stream);
    ASSERT_GE(f.Kit.FindFile(EntryName), 0);
    TMemoryStream out;
    // For these rows extraction reports through OnProcessItemFailure instead of throwing, since
    // any exception would fail the test.
    f.Kit.ExtractToStream(EntryName, &out);
    EXPECT_EQ(AsText(out.Memory()), content.substr(0, c.Delivered));
    // Position must equal Delivered as well as the text, so no byte was written and later dropped.
    EXPECT_EQ(out.Position(), static_cast<std::int64_t>(c.Delivered));

    // The streaming path gives the same failure and hands over no more.
    TRecordingSink sink;
    // Failures must still hold exactly one entry afterwards, so this path returns its failure
    // instead of reporting it to the handler again.
    const auto failure = f.Kit.Archive()->ExtractItemTo(static_cast<std::size_t>(f.Kit.FindFile(EntryName)), sink);
    EXPECT_EQ(sink.Total, c.Delivered);
    // No single write is larger than what was decoded before the failure; with Delivered 0 nothing
    // is written at all.
    EXPECT_LE(sink.Largest, c.Delivered);

    const auto overlap = f.Kit.Archive()->FindOverlappingItems();
    // The overlapping fixture extracts whole with no failure, and FindOverlappingItems names
    // site/first.html first and EntryName second.
    if (c.Message == nullptr) {
      EXPECT_TRUE(f.Failures.empty());
      EXPECT_FALSE(failure.has_value());
      ASSERT_TRUE(overlap.has_value());
      EXPECT_EQ(f.Kit.Archive()->ItemList()[overlap->first].FileName(), "site/first.html");
      EXPECT_EQ(f.Kit.Archive()->ItemList()[overlap->second].FileName(), EntryName);
      continue;
    }
    EXPECT_FALSE(overlap.has_value());
    ASSERT_EQ(f.Failures.size(), 1u);
    EXPECT_EQ(f.Failures[0].ErrorClass, c.ErrorClass);
    EXPECT_EQ(f.Failures[0].ErrorCode, c.ErrorCode);
    EXPECT_EQ(f.Failures[0].Message, c.Message);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->ErrorClass, c.ErrorClass);
    EXPECT_EQ(failure->ErrorCode, c.ErrorCode);
    EXPECT_EQ(failure->Message, c.Message);
  }
}

// Every file of the folder is in the table, and every entry of every file
// that opens can be extracted (again, and by index) without anything
// escaping but the documented open errors.
TEST(HostileArchive, EveryFileIsCoveredAndNothingEscapes) {
  // Compares the table's names with the .zip files on disk, so a fixture without a row, or a row
  // without a fixture, fails.
  std::set<std::string> listed;
  for (const TCase &c : Cases) {
    listed.insert(c.File);
  }
  std::set<std::string> present;
  for (const auto &entry : std::filesystem::directory_iterator(HostileDir())) {
    if (entry.path().extension() == ".zip") {
      present.insert(entry.path().filename().string());
    }
  }
  EXPECT_EQ(present, listed);

  for (const std::string &file : present) {
    SCOPED_TRACE(file);
    TFixture f(file);
    // Files that fail to open with EAbException or EReadError are skipped; any other exception
    // escaping SetStream fails the test.
    try {
      f.Kit.SetStream(&f.Stream);
    } catch (const EAbException &) {
      continue;
    } catch (const EReadError &) {
      continue;
    }
    // Two full passes extract every item by index, the second repeating the first.
    std::vector<std::string> rounds[2];
    for (auto &delivered : rounds) {
      for (std::size_t i = 0; i < f.Kit.Count(); ++i) {
        TMemoryStream out;
        f.Kit.Archive()->ExtractItemToStreamAt(i, &out);
        delivered.emplace_back(AsText(out.Memory()));
      }
    }
    EXPECT_EQ(rounds[0], rounds[1]); // an extraction leaves nothing behind that changes the next
    // Each pass reports the same failures in the same order, so the count is even and the second
    // half must repeat the first half's messages one for one.
    ASSERT_EQ(f.Failures.size() % 2, 0u);
    const std::size_t half = f.Failures.size() / 2;
    for (std::size_t i = 0; i < half; ++i) {
      EXPECT_EQ(f.Failures[i].Message, f.Failures[half + i].Message);
    }
  }
}
