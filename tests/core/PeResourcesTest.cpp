// The PE resource reader and writer over a real Windows program built with
// mingw-w64 and windres (a stub with an icon and version information that
// prints its VELDATA resource): packages of several sizes added, replaced and
// read back byte for byte, the other resources kept, signed and damaged
// images refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "site/PeResources.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"

using velmora::EPeError;
using velmora::FindPeResource;
using velmora::IsPeImage;
using velmora::PeResourceTypeRcData;
using velmora::ReadPeResources;
using velmora::TPeResource;
using velmora::TPeResourceAppender;
using velmora::testing::ReadFileBytes;

namespace {

std::span<const std::byte> Bytes(const std::string &s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

std::string Text(std::span<const std::byte> b) {
  return {reinterpret_cast<const char *>(b.data()), b.size()};
}

// The copy written as velmora-pack writes an app: head, contents, tail, then
// the header over the head.
std::string WithPackage(const std::string &image, const std::string &contents) {
  const TPeResourceAppender appender(Bytes(image), "VELDATA");
  std::string out;
  const auto write = [&](std::span<const std::byte> b) { out += Text(b); };
  appender.WriteHead(write);
  out += contents;
  appender.WriteTail(contents.size(), write);
  const std::vector<std::byte> header = appender.Header(contents.size());
  EXPECT_LE(header.size(), out.size());
  std::memcpy(out.data(), header.data(), std::min(header.size(), out.size()));
  return out;
}

std::string Package(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  }
  return s;
}

std::string StubImage() {
  return ReadFileBytes(velmora::testing::PeStubExe());
}

// The resources other than VELDATA, as (type, name, language, bytes).
std::vector<std::string> Others(const std::string &image) {
  std::vector<std::string> out;
  for (const TPeResource &r : ReadPeResources(Bytes(image))) {
    if (r.Name.IsName()) {
      continue;
    }
    out.push_back(std::to_string(r.Type.Id) + "/" + std::to_string(r.Name.Id) + "/" + std::to_string(r.Language) + ":" +
                  Text(r.Data));
  }
  return out;
}

class PeResources : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::string_view(velmora::testing::PeStubExe()).empty()) {
      GTEST_SKIP() << "no mingw-w64 compiler and windres on this machine to build the stub";
    }
  }
};

TEST_F(PeResources, PackagesOfEverySizeReadBackAndTheOtherResourcesStay) {
  const std::string stub = StubImage();
  ASSERT_TRUE(IsPeImage(Bytes(stub)));
  EXPECT_FALSE(FindPeResource(Bytes(stub), PeResourceTypeRcData, "VELDATA"));
  const std::vector<std::string> others = Others(stub);
  // windres: RT_ICON, RT_GROUP_ICON and RT_VERSION.
  ASSERT_EQ(others.size(), 3u);

  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{511}, std::size_t{4096}, std::size_t{300'001}}) {
    SCOPED_TRACE(size);
    const std::string contents = Package(size);
    const std::string app = WithPackage(stub, contents);
    const auto found = FindPeResource(Bytes(app), PeResourceTypeRcData, "veldata");
    ASSERT_TRUE(found);
    EXPECT_TRUE(app.substr(static_cast<std::size_t>(found->Offset), static_cast<std::size_t>(found->Size)) == contents);
    EXPECT_EQ(Others(app), others);

    // Built again from the app: the package is replaced, not added, and the
    // file is the same as one built from the stub.
    const std::string again = WithPackage(app, contents);
    EXPECT_TRUE(again == app);
    const std::string other = WithPackage(app, "another package");
    const auto replaced = FindPeResource(Bytes(other), PeResourceTypeRcData, "VELDATA");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(other.substr(static_cast<std::size_t>(replaced->Offset), static_cast<std::size_t>(replaced->Size)),
              "another package");
    EXPECT_EQ(Others(other), others);
    const std::vector<TPeResource> all = ReadPeResources(Bytes(other));
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const TPeResource &r) { return r.Name.IsName(); }), 1);
  }
}

TEST_F(PeResources, SignedAndDamagedImagesAreRefused) {
  const std::string stub = StubImage();
  const velmora::TPeImage pe = velmora::ParsePeImage(Bytes(stub));
  std::string signedImage = stub;
  // A certificate table entry: 8 bytes at the security data directory.
  signedImage[pe.DataDirectoryOffset + 8 * 4] = '\x10';
  signedImage[pe.DataDirectoryOffset + 8 * 4 + 4] = '\x08';
  try {
    const TPeResourceAppender appender(Bytes(signedImage), "VELDATA");
    ADD_FAILURE() << "a signed image was taken";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("signed"), std::string::npos) << e.what();
  }

  struct TDamage {
    const char *What;
    std::size_t Keep; // bytes of the stub kept (0: all)
    std::size_t At;   // a byte set to 0xFF (0: none)
  };
  const std::size_t rsrc = [&] {
    for (const auto &s : pe.Sections) {
      if (s.Name == ".rsrc") {
        return static_cast<std::size_t>(s.RawOffset);
      }
    }
    return std::size_t{0};
  }();
  ASSERT_NE(rsrc, 0u);
  const TDamage damages[] = {
      {"cut inside the DOS header", 40, 0},
      {"cut inside the section table", pe.SectionTableOffset + 20, 0},
      {"cut inside the resources", rsrc + 20, 0},
      {"e_lfanew far out", 0, 0x3F},
      {"optional header size far out", 0, pe.NtOffset + 4 + 17},
      {"section count far out", 0, pe.NtOffset + 4 + 3},
      {"resource root entry count far out", 0, rsrc + 15},
      {"resource subdirectory offset far out", 0, rsrc + 16 + 6},
  };
  for (const TDamage &d : damages) {
    SCOPED_TRACE(d.What);
    std::string image = d.Keep > 0 ? stub.substr(0, d.Keep) : stub;
    if (d.At > 0) {
      image[d.At] = '\xFF';
    }
    EXPECT_THROW((void)ReadPeResources(Bytes(image)), EPeError);
    EXPECT_THROW((void)TPeResourceAppender(Bytes(image), "VELDATA"), EPeError);
  }
  EXPECT_FALSE(IsPeImage(Bytes(std::string("MZ"))));
  EXPECT_FALSE(IsPeImage(Bytes(std::string("\x7F"
                                           "ELF and more bytes than a DOS header holds, surely, yes indeed it does"))));
}

} // namespace
