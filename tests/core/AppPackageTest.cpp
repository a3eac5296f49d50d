// Apps as files: velmora-pack build, config and extract, apps made with
// objcopy and Info-ZIP, and the runtime started on each kind of package.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "BuildConfig.h"
#include "archive/AbZipKit.h"
#include "site/ElfResources.h"
#include "site/PasswordCheck.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"

using namespace velmora;
using velmora::testing::MakeTestZip;
using velmora::testing::ReadFileBytes;
using velmora::testing::RunCommand;
using velmora::testing::TCommandResult;
using velmora::testing::TTempDir;
using velmora::testing::TTestZipEntry;
using velmora::testing::WriteFileBytes;

namespace {

namespace fs = std::filesystem;

// Paths of the packer and the runtime executables come from the test support. Every command below
// hands them to the shell through Quote.
const std::string Pack = velmora::testing::PackExe();
const std::string Runtime = velmora::testing::SiteCheckExe();
// The package password the build was configured with. Archives the tests encrypt by hand use it,
// so the packer and the default runtime read them as they read a packed app.
const std::string Password = build::PackagePassword;
// Written in front of a command line as a shell variable assignment, so only that one packer run
// sees it. With it and a fixed --mtime, two builds of one site give the same bytes, as
// BuildIsDeterministicWithMtimeAndSeed checks.
constexpr char Seeded[] = "VELMORA_PACK_TEST_SEED=42 ";
// Starts with a space so it can follow the output path directly.
constexpr char Mtime[] = " --mtime 2024-05-01T10:00:00Z";

// Single quotes keep spaces, such as the one in "space name.txt", inside one shell word.
std::string Quote(const std::string &s) {
  return "'" + s + "'";
}

// A fixed seed gives the same bytes on every run, so the site and every package built from it are
// reproducible. Each byte is the low eight bits of one generator output.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char &c : s) {
    c = static_cast<char>(rng() & 0xFF);
  }
  return s;
}

// A site folder ROOT under dir with the files of Files().
const std::vector<std::pair<std::string, std::string>> &Files() {
  // Built once, on the first call, and shared by every test. The entries cover a large file of
  // random bytes, an empty file, a name with a space, a name with bytes above 0x7F and a file five
  // folders deep.
  static const std::vector<std::pair<std::string, std::string>> files{
      {"index.html", "<!doctype html><title>t</title><p>Hello</p>\n"},
      {"css/site.css", "body { margin: 0 }\n"},
      {"img/logo.bin", RandomBytes(70000, 1)},
      {"empty.txt", ""},
      {"space name.txt", "spaces"},
      {"caf\xC3\xA9.html", "utf-8 name"},
      {"deep/a/b/c/d.js", std::string(5000, 'x')},
  };
  return files;
}

// Parent folders are made before each write because names such as "deep/a/b/c/d.js" need several
// levels. The site lands in dir/root unless another root name is given, and its path is returned.
std::string MakeSite(const TTempDir &dir, const std::string &root = "root") {
  std::string site = dir / root;
  for (const auto &[name, data] : Files()) {
    fs::create_directories(fs::path(site + "/" + name).parent_path());
    WriteFileBytes(site + "/" + name, data);
  }
  return site;
}

// Runs a command line through RunCommand. The result gives the exit code, standard output and
// standard error that the tests compare.
TCommandResult Sh(const std::string &command) {
  return RunCommand(command);
}

// objcopy's way of adding the package: a non-allocated, read-only section.
std::string AddSectionWithObjcopy(const TTempDir &dir, const std::string &contents, const std::string &app) {
  // objcopy's --add-section reads the contents from a path, so they go through a file first. An
  // empty string gives an empty section, which the EmptySection case relies on.
  const std::string file = dir / "section.bin";
  WriteFileBytes(file, contents);
  // The app is a copy of the runtime with the section added. The noload and readonly flags leave
  // SHF_ALLOC clear, the property the packer's own section is compared against in
  // ObjcopyAndInfoZipAppWorksLikeAPackedOne.
  const TCommandResult r =
      Sh("objcopy --add-section .rsrc.RCDATA.VELDATA=" + Quote(file) +
         " --set-section-flags .rsrc.RCDATA.VELDATA=noload,readonly " + Quote(Runtime) + " " + Quote(app));
  // A failed objcopy records a failure but does not stop the test. The path is returned either
  // way, and later checks fail on it.
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return app;
}

std::string Build(const TTempDir &dir, const std::string &site, const std::string &app,
                  const std::string &options = "") {
  // Every build made here runs with the fixed seed and modification time. Extra options go last
  // and may add --runtime, --config or --set.
  const TCommandResult r =
      Sh(std::string(Seeded) + Quote(Pack) + " build " + Quote(site) + " -o " + Quote(app) + Mtime + " " + options);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  (void)dir;
  return app;
}

std::vector<std::byte> Bytes(const std::string &s) {
  // Copies the bytes, so the vector stays valid after s is gone.
  const auto *p = reinterpret_cast<const std::byte *>(s.data());
  return {p, p + s.size()};
}

// The package section of an app file.
std::string PackageOf(const std::string &app) {
  const std::string bytes = ReadFileBytes(app);
  // Finds the section by name in the raw file bytes. The result gives its offset and size within
  // the file.
  const auto range = FindElfSection(Bytes(bytes), ".rsrc.RCDATA.VELDATA");
  EXPECT_TRUE(range.has_value());
  // A missing section records a failure and yields an empty package rather than stopping the test.
  return range ? bytes.substr(range->Offset, range->Size) : std::string();
}

TElfSection PackageSectionOf(const std::string &app) {
  const std::string bytes = ReadFileBytes(app);
  const std::vector<std::byte> image = Bytes(bytes);
  // The whole image is parsed, not just searched, so the caller gets the full section header:
  // type, flags, address, alignment, entry size, link and info.
  const TElfImage elf = ParseElfImage(image);
  const auto index = elf.FindSection(".rsrc.RCDATA.VELDATA");
  EXPECT_TRUE(index.has_value());
  // When the section is absent, a failure is recorded and a default-constructed TElfSection is
  // returned.
  return index ? elf.Sections[*index] : TElfSection{};
}

// ---- the runtime on each kind of package ------------------------------------

struct TRuntimeCase {
  // Becomes the instance's test name through the generator in INSTANTIATE_TEST_SUITE_P, so it must
  // be a valid test name.
  const char *Name;
  // A plain function pointer, which the captureless lambdas in RuntimeCases convert to. It builds
  // the app inside dir and returns the app's path.
  std::string (*MakeApp)(const TTempDir &dir);
  // Expected exit status of the started app.
  int Exit;
  // Its first character picks the comparison in ExitsAsThePackageSays. '~' means the rest must
  // appear somewhere in standard error. ':' means standard error equals "app" followed by the
  // text. Any other start means an exact match.
  const char *Err; // exact standard error after the program name, or nullptr for none
};

// Every MakeApp names its file "app". The ':' cases rely on that, since such errors begin with the
// program's name.
const TRuntimeCase RuntimeCases[] = {
    {"NoSection",
     [](const TTempDir &dir) {
       // The bare runtime, with no package section at all.
       fs::copy_file(Runtime, dir / "app");
       return dir / "app";
     },
     1, ": Resource VELDATA not found\n"},
    {"EmptySection", [](const TTempDir &dir) { return AddSectionWithObjcopy(dir, "", dir / "app"); }, 0,
     "Error: This is not a valid Windows application\n"},
    {"NotAZip", [](const TTempDir &dir) { return AddSectionWithObjcopy(dir, "no archive here", dir / "app"); }, 1,
     ": Invalid file - not a PKZip file\n"},
    {"Packed",
     [](const TTempDir &dir) { return Build(dir, MakeSite(dir), dir / "app", "--runtime " + Quote(Runtime)); }, 0,
     nullptr},
    // Packed under another password than the runtime's: said on standard
    // error and in the box (which the default boxes write there too).
    {"PackageUnderAnotherPassword",
     [](const TTempDir &dir) {
       // One entry named vel-config, encrypted under a password other than the build's. The
       // archive is well formed, but the runtime cannot read it.
       TTestZipEntry config;
       config.Name = "vel-config";
       config.Data = "[Velmora]\r\nAppTitle=x\r\n";
       config.Password = "AnotherPasswordOfThirtySixCharacters";
       // 0x000A sets general purpose bits 1 and 3. Bit 3 is the one that puts a data descriptor
       // after the data.
       config.ExtraFlags = 0x000A;
       // MakeTestZip builds the archive in memory, and the archive becomes the package section of
       // a runtime copy.
       return AddSectionWithObjcopy(dir, MakeTestZip({config}), dir / "app");
     },
     0, "~This app cannot read its site package: it was packed under another package password"},
};

// A parameterised fixture with no state of its own. Its cases come from RuntimeCases.
class RuntimeStartTest : public ::testing::TestWithParam<TRuntimeCase> {};

// Each case builds its app in a fresh temporary folder, starts it and compares the exit status and
// standard error as TRuntimeCase::Err describes.
TEST_P(RuntimeStartTest, ExitsAsThePackageSays) {
  const TRuntimeCase &c = GetParam();
  TTempDir dir;
  const std::string app = c.MakeApp(dir);
  // The app is started with no arguments, straight from the shell.
  const TCommandResult r = Sh(Quote(app));
  EXPECT_EQ(r.ExitCode, c.Exit);
  if (c.Err == nullptr) {
    EXPECT_EQ(r.Err, "");
  } else if (c.Err[0] == '~') {
    // Passing c.Err + 1 skips the tilde, so only the message text is searched for.
    EXPECT_NE(r.Err.find(c.Err + 1), std::string::npos) << r.Err;
  } else if (c.Err[0] == ':') {
    EXPECT_EQ(r.Err, "app" + std::string(c.Err)); // the program's name, then the error's text
  } else {
    EXPECT_EQ(r.Err, c.Err); // the default message box writes to standard error
  }
}

// The name generator turns each case's Name into the test's suffix, for example
// Packages/RuntimeStartTest.ExitsAsThePackageSays/NotAZip.
INSTANTIATE_TEST_SUITE_P(Packages, RuntimeStartTest, ::testing::ValuesIn(RuntimeCases),
                         [](const auto &param) { return std::string(param.param.Name); });

// ---- apps made by hand and by the packer ------------------------------------

TEST(AppPackage, ObjcopyAndInfoZipAppWorksLikeAPackedOne) {
  // The same site becomes two apps. One comes from the packer, the other from Info-ZIP and
  // objcopy. Both must start silently, list the same configuration, give back every file byte for
  // byte and carry a package section with the same header properties.
  TTempDir dir;
  const std::string site = MakeSite(dir);
  // The configuration names the root folder, the start page and the AppId itself. Neither build
  // then adds a generated value, so the two config listings can match exactly.
  WriteFileBytes(dir / "vel-config",
                 "[Velmora]\r\nRootDirName=root\r\nIndexPage=root/index.html\r\nAppTitle=T\r\nAppId=by-hand\r\n");
  const std::string packed =
      Build(dir, site, dir / "packed", "--config " + Quote(dir / "vel-config") + " --runtime " + Quote(Runtime));

  // Info-ZIP writes directory entries as well, and Unix hosts and extra fields.
  const TCommandResult zip =
      Sh("cd " + Quote(dir.Path()) + " && zip -q -r -P " + Quote(Password) + " site.zip root vel-config");
  // zip -P encrypts every entry with the package password. The cd makes "root" and "vel-config"
  // the stored names, the same names the packer uses.
  ASSERT_EQ(zip.ExitCode, 0) << zip.Err;
  const std::string byHand = AddSectionWithObjcopy(dir, ReadFileBytes(dir / "site.zip"), dir / "byhand");

  // Both apps must exit 0 with nothing on standard error.
  for (const std::string &app : {packed, byHand}) {
    const TCommandResult start = Sh(Quote(app));
    EXPECT_EQ(start.ExitCode, 0) << app;
    EXPECT_EQ(start.Err, "") << app;
  }
  const TCommandResult config1 = Sh(Quote(Pack) + " config " + Quote(packed));
  const TCommandResult config2 = Sh(Quote(Pack) + " config " + Quote(byHand));
  EXPECT_EQ(config1.ExitCode, 0);
  // The hand-made app's listing must equal the packed one's in full, not just on the rows checked
  // below.
  EXPECT_EQ(config1.Out, config2.Out);
  // Each row is the key padded to twenty columns, then the value's source, then the value.
  EXPECT_NE(config1.Out.find("AppTitle            package  T\n"), std::string::npos) << config1.Out;
  for (const auto &[name, data] : Files()) {
    for (const std::string &app : {packed, byHand}) {
      // Each file is read back from both apps with "cat". Comparing with == keeps the random-byte
      // and empty files exact.
      const TCommandResult cat = Sh(Quote(Pack) + " cat " + Quote(app) + " " + Quote("root/" + name));
      EXPECT_EQ(cat.ExitCode, 0) << name;
      EXPECT_TRUE(cat.Out == data) << app << ": " << name;
    }
  }
  // "test" checks the hand-made package as a whole as well.
  EXPECT_EQ(Sh(Quote(Pack) + " test " + Quote(byHand)).ExitCode, 0);

  // The section is written as objcopy writes it.
  const TElfSection a = PackageSectionOf(packed);
  const TElfSection b = PackageSectionOf(byHand);
  // Offset, size and name are left out of the comparison, because the two packages differ in
  // length and the name was already used to find the sections.
  EXPECT_EQ(a.Type, b.Type);
  EXPECT_EQ(a.Flags, b.Flags);
  EXPECT_EQ(a.Address, b.Address);
  EXPECT_EQ(a.AddressAlign, b.AddressAlign);
  EXPECT_EQ(a.EntrySize, b.EntrySize);
  EXPECT_EQ(a.Link, b.Link);
  EXPECT_EQ(a.Info, b.Info);
  // With SHF_ALLOC clear, the section is not loaded into memory when the app runs.
  EXPECT_EQ(a.Flags & ElfShfAlloc, 0u);
}

// A built app is extracted and then rebuilt from what came out. The extracted vel-config is
// expected to carry a UTF-8 byte order mark and CRLF line ends. It holds the --set keys in the
// order given, followed by RootDirName and IndexPage, which the build added.
TEST(AppPackage, BuildThenExtractRoundTripsEveryByte) {
  TTempDir dir;
  // AppId is given, so no generated id enters the app and the later rebuild can reproduce the
  // file.
  const std::string app = Build(dir, MakeSite(dir), dir / "app", "--set AppTitle=Round --set AppId=round-trip");
  const TCommandResult extract = Sh(Quote(Pack) + " extract " + Quote(app) + " " + Quote(dir / "out"));
  ASSERT_EQ(extract.ExitCode, 0) << extract.Err;
  for (const auto &[name, data] : Files()) {
    // Every file must come back under out/root, since the package keeps the root folder's name.
    EXPECT_TRUE(ReadFileBytes(dir / ("out/root/" + name)) == data) << name;
  }
  // The site's index.html became the start page, as no IndexPage was given.
  EXPECT_EQ(ReadFileBytes(dir / "out/vel-config"),
            "\xEF\xBB\xBF[Velmora]\r\nAppTitle=Round\r\nAppId=round-trip\r\nRootDirName=root\r\nIndexPage=root/"
            "index.html\r\n");
  // Packing what came out gives the same app again.
  const std::string again = Build(dir, dir / "out/root", dir / "again", "--config " + Quote(dir / "out/vel-config"));
  // The rebuild matches only because Build again supplies the seed and modification time, the
  // extracted vel-config carries the AppId, and the extracted folder is itself named root.
  EXPECT_TRUE(ReadFileBytes(again) == ReadFileBytes(app));
}

// The same site is built several ways and whole files are compared. The seed and the modification
// time must fix every byte, and replacing a package must keep none of the old one.
TEST(AppPackage, BuildIsDeterministicWithMtimeAndSeed) {
  TTempDir dir;
  const std::string site = MakeSite(dir);
  // No --runtime is given, so the packer uses its default runtime.
  const std::string a = Build(dir, site, dir / "a");
  const TCommandResult b = Sh(std::string(Seeded) + Quote(Pack) + " build " + Quote(site) + " -o " + Quote(dir / "b") +
                              " --mtime @1714557600");
  // The epoch form of --mtime must name the same instant as Mtime, since the file has to match a
  // byte for byte.
  ASSERT_EQ(b.ExitCode, 0) << b.Err;
  // The equality also means that any AppId the build creates for a new app is reproducible under
  // the seed.
  EXPECT_TRUE(ReadFileBytes(a) == ReadFileBytes(dir / "b"));
  // An app that carries a package already gets it replaced, not added.
  const std::string c = Build(dir, site, dir / "c", "--runtime " + Quote(a));
  EXPECT_TRUE(ReadFileBytes(a) == ReadFileBytes(c));
  // Without the seed the encryption headers come from the system. The build
  // replaces a copy of a, so it keeps a's AppId (a new one is random too).
  fs::copy_file(a, dir / "d");
  const TCommandResult d = Sh(Quote(Pack) + " build " + Quote(site) + " -o " + Quote(dir / "d") + Mtime);
  ASSERT_EQ(d.ExitCode, 0) << d.Err;
  EXPECT_FALSE(ReadFileBytes(a) == ReadFileBytes(dir / "d"));
  // Only the content of the encryption headers changes without the seed, not any length, so the
  // files keep the same size.
  EXPECT_EQ(ReadFileBytes(a).size(), ReadFileBytes(dir / "d").size());
}

// Reads width bytes at offset at as a little-endian number, the byte order of ZIP headers. The
// loop starts at the highest byte and shifts each lower one in. For example, bytes 50 4B 03 04
// give 0x04034B50. The caller keeps width at most 4 and at + width within s.
std::uint32_t Le(const std::string &s, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

// The package of a built app is opened with the archive kit. For every entry, the fields of the
// central directory, the local header and the data descriptor are checked, then the entry order
// and the end record.
TEST(AppPackage, PackageHasThePackersForm) {
  TTempDir dir;
  const std::string package = PackageOf(Build(dir, MakeSite(dir), dir / "app"));
  // The kit reads the package from memory rather than from the app file.
  TReadOnlyMemoryStream stream(AsBytes(package));
  archive::TAbZipKit kit;
  // The kit needs the build's package password because every entry is encrypted.
  kit.SetPassword(Password);
  kit.SetStream(&stream);
  std::vector<std::string> names;
  // Items come in central directory order, which the name check at the end compares with the
  // expected order.
  for (const archive::TAbZipItem &item : kit.Archive()->ItemList()) {
    SCOPED_TRACE(item.FileName());
    names.push_back(item.FileName());
    // Names outside ASCII are flagged as UTF-8 (0x0800).
    const bool ascii = std::all_of(item.FileName().begin(), item.FileName().end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // 0x000B sets bit 0, which marks an encrypted entry, and bit 3, which marks a data descriptor
    // after the data. Bit 11 (0x0800) is added only for names with a byte of 0x80 or more; here
    // that is only the name with bytes above 0x7F.
    const std::uint32_t flags = ascii ? 0x000Bu : 0x080Bu;
    EXPECT_EQ(item.GeneralPurposeBitFlag(), flags);
    // 21 is version 2.1, with a zero host byte in the upper half.
    EXPECT_EQ(item.VersionMadeBy(), 21);
    EXPECT_EQ(item.VersionNeededToExtract(), 21);
    // Method 8 is deflate.
    EXPECT_EQ(item.CompressionMethod(), 8);
    // The packer writes no extra fields and no comments.
    EXPECT_EQ(item.ItemInfo().ExtraField, "");
    EXPECT_EQ(item.ItemInfo().FileComment, "");
    // DOS date format: the year minus 1980 from bit 9 up, the month from bit 5, the day in the low
    // five bits, all taken from the fixed Mtime.
    EXPECT_EQ(item.LastModFileDate(), (2024 - 1980) << 9 | 5 << 5 | 1);
    // DOS time format: the hour from bit 11, minutes from bit 5, halved seconds in the low five
    // bits. Only the hour, 10, is set, so minutes and seconds are zero.
    EXPECT_EQ(item.LastModFileTime(), 10 << 11);
    // The local header repeats the central directory's fields, and a data
    // descriptor with its signature follows the data.
    const auto at = static_cast<std::size_t>(item.RelativeOffset());
    // Local header layout: the signature at 0, version needed at 4, flags at 6, method at 8, time
    // at 10, date at 12, CRC at 14, compressed size at 18, uncompressed size at 22, name length at
    // 26, extra length at 28, and the name from 30.
    EXPECT_EQ(Le(package, at, 4), 0x04034B50u);
    EXPECT_EQ(Le(package, at + 4, 2), 21u);
    EXPECT_EQ(Le(package, at + 6, 2), flags);
    EXPECT_EQ(Le(package, at + 8, 2), 8u);
    EXPECT_EQ(Le(package, at + 10, 2), item.LastModFileTime());
    EXPECT_EQ(Le(package, at + 12, 2), item.LastModFileDate());
    // Although bit 3 is set, the local header carries the real CRC and sizes rather than zeros.
    EXPECT_EQ(Le(package, at + 14, 4), item.CRC32());
    EXPECT_EQ(Le(package, at + 18, 4), item.CompressedSize());
    EXPECT_EQ(Le(package, at + 22, 4), item.UncompressedSize());
    EXPECT_EQ(Le(package, at + 26, 2), item.ItemInfo().FileName.size());
    EXPECT_EQ(Le(package, at + 28, 2), 0u);
    // With a zero extra length, the data follows the 30-byte header and the name directly. For
    // example, "vel-config" has 10 bytes, so for an entry at offset 0 with 500 compressed bytes
    // the descriptor starts at 540.
    const std::size_t descriptor = at + 30 + item.ItemInfo().FileName.size() + item.CompressedSize();
    // The descriptor opens with its signature, followed by the CRC and both sizes, four bytes
    // each.
    EXPECT_EQ(Le(package, descriptor, 4), 0x08074B50u);
    EXPECT_EQ(Le(package, descriptor + 4, 4), item.CRC32());
    EXPECT_EQ(Le(package, descriptor + 8, 4), item.CompressedSize());
    EXPECT_EQ(Le(package, descriptor + 12, 4), item.UncompressedSize());
  }
  std::vector<std::string> expected{"vel-config"};
  for (const auto &[name, data] : Files()) {
    expected.push_back("root/" + name);
  }
  // vel-config stays first and only the file names after it are sorted. std::string compares
  // characters as unsigned bytes, so root/caf… comes before root/css/site.css, because 'a' is less
  // than 's'.
  std::sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(names, expected); // no folder entries; the files in byte order after the configuration
  // With no archive comment, the end of central directory record is exactly the last 22 bytes,
  // starting with PK 05 06.
  EXPECT_EQ(package.substr(package.size() - 22, 4), "PK\x05\x06");
  // The record's last two bytes are the comment length.
  EXPECT_EQ(Le(package, package.size() - 2, 2), 0u); // no archive comment
}

// ---- what build refuses -----------------------------------------------------

struct TBuildErrorCase {
  // Becomes the instance's test name suffix.
  const char *Name;
  void (*Setup)(const TTempDir &dir); // the site is dir/site, the output folder dir/out
  const char *Args;                   // {D} is the temporary folder
  // 64 for command-line mistakes; 1 for problems with the site, the configuration, the runtime or
  // the output path.
  int Exit;
  // A fragment that must appear in standard error once {D} is replaced.
  const char *Err;
};

// For cases that need only the shared site.
void NoSetup(const TTempDir &) {}

// Each case starts from dir/site holding index.html and an empty dir/out. Setup then adds the one
// thing the case is about.
const TBuildErrorCase BuildErrorCases[] = {
    {"MissingFolder", NoSetup, "{D}/nothing -o {D}/out/app", 1, "{D}/nothing: no such folder"},
    {"NotAFolder", NoSetup, "{D}/site/index.html -o {D}/out/app", 1, "index.html: not a folder"},
    {"NoOutput", NoSetup, "{D}/site", 64, "missing -o APP"},
    {"BadTime", NoSetup, "{D}/site -o {D}/out/app --mtime yesterday", 64, "'yesterday' is no time"},
    {"TimeBefore1980", NoSetup, "{D}/site -o {D}/out/app --mtime 1979-12-31", 64, "outside the times"},
    {"SetWithoutValue", NoSetup, "{D}/site -o {D}/out/app --set AppTitle", 64, "--set needs KEY=VALUE"},
    {"Fifo", [](const TTempDir &d) { mkfifo((d / "site/pipe").c_str(), 0600); }, "{D}/site -o {D}/out/app", 1,
     "pipe: not a regular file"},
    {"BrokenLink", [](const TTempDir &d) { fs::create_symlink(d / "gone", d / "site/link"); },
     "{D}/site -o {D}/out/app", 1, "link: a link that leads nowhere (--follow-links skips such links)"},
    {"LinkToAFileOutside",
     [](const TTempDir &d) {
       // A readable file outside the site, the target of an absolute link.
       WriteFileBytes(d / "secret.txt", "key");
       fs::create_symlink(d / "secret.txt", d / "site/link.txt");
     },
     "{D}/site -o {D}/out/app", 1, "link.txt: a link that leads out of the site folder"},
    {"RelativeLinkOutside",
     [](const TTempDir &d) {
       WriteFileBytes(d / "secret.txt", "key");
       fs::create_directories(d / "site/sub");
       // The target is resolved from site/sub. Two levels up reach dir itself, so the link points
       // at dir/secret.txt.
       fs::create_symlink("../../secret.txt", d / "site/sub/link.txt");
     },
     "{D}/site -o {D}/out/app", 1, "sub/link.txt: a link that leads out of the site folder"},
    {"LinkToAFolderOutside",
     [](const TTempDir &d) {
       fs::create_directories(d / "home");
       // Unlike the file case, the expected message also names the folder the link reaches.
       fs::create_symlink(d / "home", d / "site/home");
     },
     "{D}/site -o {D}/out/app", 1, "home: a link that leads out of the site folder (to {D}/home)"},
    {"LinkToTheFolderAbove", [](const TTempDir &d) { fs::create_symlink("..", d / "site/up"); },
     "{D}/site -o {D}/out/app", 1, "up: a link that leads out of the site folder"},
    {"NameNotUtf8", [](const TTempDir &d) { WriteFileBytes(d / "site/bad\xFF.txt", "x"); }, "{D}/site -o {D}/out/app",
     1, "cannot be stored: the name is not valid UTF-8"},
    {"NameWithBackslash", [](const TTempDir &d) { WriteFileBytes(d / "site/a\\b.txt", "x"); },
     "{D}/site -o {D}/out/app", 1, "cannot be stored: the name contains a backslash"},
    {"StrictWithAWarning", NoSetup, "{D}/site -o {D}/out/app --strict --set AppTheme=Nope", 1,
     "--strict: 1 warning; no app written"},
    {"StrictWithALinkNotFollowed", [](const TTempDir &d) { fs::create_symlink(".", d / "site/self"); },
     "{D}/site -o {D}/out/app --strict", 1, "self: a link to a folder; not followed"},
    {"RootWithSlash", NoSetup, "{D}/site -o {D}/out/app --root a/b", 1, "must be a single folder name"},
    {"MissingConfig", NoSetup, "{D}/site -o {D}/out/app --config {D}/none.ini", 1,
     "cannot read the configuration: {D}/none.ini: No such file or directory"},
    {"OutputFolderMissing", NoSetup, "{D}/site -o {D}/nowhere/app", 1, "{D}/nowhere/app: cannot write"},
    {"OutputIsAFolder", NoSetup, "{D}/site -o {D}/out", 1, "{D}/out: is a folder"},
    {"RuntimeNotElf", NoSetup, "{D}/site -o {D}/out/app --runtime {D}/site/index.html", 1,
     "the runtime is neither an ELF nor a Windows executable"},
    {"RuntimeMissing", NoSetup, "{D}/site -o {D}/out/app --runtime {D}/velmora", 1,
     "cannot read the runtime {D}/velmora: No such file or directory"},
};

// Every {D} is replaced with dir, searching again from the start after each replacement. For
// example, "{D}/site -o {D}/out/app" with dir "/tmp/t" becomes "/tmp/t/site -o /tmp/t/out/app".
std::string Expand(std::string text, const std::string &dir) {
  for (std::size_t at; (at = text.find("{D}")) != std::string::npos;) {
    text.replace(at, 3, dir);
  }
  return text;
}

// A parameterised fixture with no state of its own. Its cases come from BuildErrorCases.
class BuildErrorTest : public ::testing::TestWithParam<TBuildErrorCase> {};

// Each case runs build with its own arguments and expects the exit status, the message, and an
// output folder that is still empty, so no partial app or temporary file survives the failure.
TEST_P(BuildErrorTest, FailsClearlyAndWritesNothing) {
  const TBuildErrorCase &c = GetParam();
  TTempDir dir;
  // The shared site and output folder are made before Setup, so Setup can add files, pipes or
  // links inside them.
  fs::create_directories(dir / "site");
  WriteFileBytes(dir / "site/index.html", "<p>");
  fs::create_directories(dir / "out");
  c.Setup(dir);
  // The expanded arguments go to the shell as written, so "--mtime yesterday" and the like arrive
  // as separate words.
  const TCommandResult r = Sh(Quote(Pack) + " build " + Expand(c.Args, dir.Path()));
  EXPECT_EQ(r.ExitCode, c.Exit);
  EXPECT_NE(r.Err.find(Expand(c.Err, dir.Path())), std::string::npos) << r.Err;
  EXPECT_TRUE(fs::is_empty(dir / "out")) << "a file was left in the output folder";
}

INSTANTIATE_TEST_SUITE_P(Sites, BuildErrorTest, ::testing::ValuesIn(BuildErrorCases),
                         [](const auto &param) { return std::string(param.param.Name); });

TEST(AppPackage, BuildRefusesAnUnreadableFile) {
  // Root's reads ignore permission bits, so the refusal this test expects could not happen.
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  TTempDir dir;
  WriteFileBytes(dir / "site/secret.txt", "x");
  // Every permission bit is cleared, so the packer's open of the file fails.
  fs::permissions(dir / "site/secret.txt", fs::perms::none);
  const TCommandResult r = Sh(Quote(Pack) + " build " + Quote(dir / "site") + " -o " + Quote(dir / "app"));
  EXPECT_EQ(r.ExitCode, 1);
  // The message names the full path and the system's error text.
  EXPECT_NE(r.Err.find("cannot read " + (dir / "site/secret.txt") + ": Permission denied"), std::string::npos) << r.Err;
  // A failed build leaves no app behind.
  EXPECT_FALSE(fs::exists(dir / "app"));
}

// Links that stay inside the site folder are packed as always (files by
// their content, folders not followed); links out of it only with the option.
TEST(AppPackage, BuildPacksLinksInsideTheFolderAndOutsideOnlyWhenAllowed) {
  struct TCase {
    const char *Name;
    void (*Setup)(const TTempDir &dir); // the site is dir/site
    const char *Options;
    std::vector<std::pair<std::string, std::string>> Entries; // besides root/index.html
    const char *Warning;                                      // on standard error, or nullptr for none
  };
  const TCase cases[] = {
      {"FileInside",
       [](const TTempDir &d) { fs::create_symlink("index.html", d / "site/alias.html"); },
       "",
       {{"root/alias.html", "<p>"}},
       nullptr},
      {"OutAndBackIn",
       [](const TTempDir &d) { fs::create_symlink("../site/index.html", d / "site/again.html"); },
       "",
       {{"root/again.html", "<p>"}},
       nullptr},
      {"FolderInside",
       [](const TTempDir &d) {
         WriteFileBytes(d / "site/css/a.css", "a{}");
         // A relative link to the site's own css folder. It is not followed, so css/a.css is
         // packed once, under its real path.
         fs::create_symlink("css", d / "site/styles");
       },
       "",
       {{"root/css/a.css", "a{}"}},
       "styles: a link to a folder; not followed"},
      {"FileOutsideAllowed",
       [](const TTempDir &d) {
         WriteFileBytes(d / "shared.js", "var shared;");
         // An absolute link to a file outside the site. With --allow-outside-links it is packed as
         // a file holding the target's content.
         fs::create_symlink(d / "shared.js", d / "site/shared.js");
       },
       "--allow-outside-links",
       {{"root/shared.js", "var shared;"}},
       nullptr},
      {"FolderOutsideAllowed",
       [](const TTempDir &d) {
         WriteFileBytes(d / "lib/x.js", "x");
         // The option lets a link leave the site, but a folder link is still not followed, so
         // nothing under lib is packed.
         fs::create_symlink(d / "lib", d / "site/lib");
       },
       "--allow-outside-links",
       {},
       "lib: a link to a folder; not followed"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    fs::create_directories(dir / "site/css");
    // dir/lib exists in every case so that the FolderOutsideAllowed link has a real target.
    fs::create_directories(dir / "lib");
    WriteFileBytes(dir / "site/index.html", "<p>");
    c.Setup(dir);
    const TCommandResult build = Sh(Quote(Pack) + " build " + Quote(dir / "site") + " -o " + Quote(dir / "app") +
                                    " --root root --set IndexPage=root/index.html " + c.Options);
    ASSERT_EQ(build.ExitCode, 0) << build.Err;
    if (c.Warning == nullptr) {
      EXPECT_EQ(build.Err, "");
    } else {
      EXPECT_NE(build.Err.find(c.Warning), std::string::npos) << build.Err;
    }
    // list is expected to print vel-config first, then the other entries in byte order, which the
    // sort below produces.
    std::string expected = "vel-config\n";
    std::vector<std::pair<std::string, std::string>> entries = c.Entries;
    entries.emplace_back("root/index.html", "<p>");
    std::sort(entries.begin(), entries.end());
    for (const auto &[name, data] : entries) {
      expected += name + "\n";
      // Every entry must read back with its expected content. A link to a file is packed with its
      // target's bytes.
      EXPECT_EQ(Sh(Quote(Pack) + " cat " + Quote(dir / "app") + " " + Quote(name)).Out, data) << name;
    }
    EXPECT_EQ(Sh(Quote(Pack) + " list " + Quote(dir / "app")).Out, expected);
  }
}

// ---- what build leaves out ---------------------------------------------------

// A file with the folders it needs.
void Put(const std::string &path, const std::string &data) {
  // All missing parent folders are made before the write.
  fs::create_directories(fs::path(path).parent_path());
  WriteFileBytes(path, data);
}

// Files of the site folder dir/site, each holding its own name.
void PutSite(const TTempDir &d, std::initializer_list<const char *> names) {
  // Each file holds its own name as content; for example, "docs/a.pdf" holds the text docs/a.pdf.
  for (const char *name : names) {
    Put(d / ("site/" + std::string(name)), name);
  }
}

// What a site folder holds besides the site: earlier builds, the app being
// written, version control and package manager folders, hidden files, links.
TEST(AppPackage, BuildLeavesOutWhatIsNoPartOfTheSite) {
  struct TCase {
    const char *Name;
    void (*Setup)(const TTempDir &dir); // the site is dir/site, with index.html
    const char *Options;                // {D} is the temporary folder; -o {D}/app unless it gives -o
    std::vector<std::string> Entries;   // every packed file besides root/index.html
    std::vector<std::string> ErrHas;    // fragments of standard error; none: it is empty
  };
  // Eight paths. Without --include-hidden, six are left out: .git, .hg, .svn and node_modules as
  // folders, and .DS_Store and css/.hidden.css as hidden files. css/site.css is packed, and so is
  // js/node_modules, since it is a file.
  const auto hiddenAndTools = [](const TTempDir &d) {
    for (const char *name : {".git/HEAD", ".hg/store", ".svn/entries", "node_modules/lib/a.js", ".DS_Store",
                             "css/.hidden.css", "css/site.css", "js/node_modules"}) {
      Put(d / ("site/" + std::string(name)), "x");
    }
  };
  const TCase cases[] = {
      {"TheAppBeingWritten",
       [](const TTempDir &d) { Build(d, d / "site", d / "site/app", "--root root"); },
       "-o {D}/site/app",
       {},
       {"left out {D}/site/app: the app being written"}},
      {"AnEarlierApp",
       [](const TTempDir &d) {
         // An app is built to dir/old and copied into the site, so the main build meets an
         // executable that carries a package.
         Build(d, d / "site", d / "old", "--root root");
         // Only the copy inside the site matters. The message names it by its full path.
         fs::copy_file(d / "old", d / "site/old-app");
       },
       "",
       {},
       {"left out {D}/site/old-app: an app (an executable with a site package)"}},
      {"AnExecutableWithoutPackageIsPacked",
       [](const TTempDir &d) { fs::copy_file("/bin/true", d / "site/tool"); },
       "",
       {"root/tool"},
       {}},
      {"HiddenAndToolFolders",
       hiddenAndTools,
       "",
       {"root/css/site.css", "root/js/node_modules"}, // a file of that name is no package manager's folder
       {"left out 6 hidden or tool files and folders (root/.DS_Store, root/.git/, root/.hg/, ...); "
        "--include-hidden packs them"}},
      {"IncludeHidden",
       hiddenAndTools,
       "--include-hidden",
       {"root/.DS_Store", "root/.git/HEAD", "root/.hg/store", "root/.svn/entries", "root/css/.hidden.css",
        "root/css/site.css", "root/js/node_modules", "root/node_modules/lib/a.js"},
       {}},
      {"ExcludeByNameAtAnyDepth",
       [](const TTempDir &d) { Put(d / "site/a.map", "x"), Put(d / "site/js/b.map", "x"); },
       "--exclude '*.map'",
       {},
       {}},
      {"ExcludeByPathFromTheTop",
       [](const TTempDir &d) {
         PutSite(d, {"docs/a.pdf", "docs/sub/b.pdf"});
         PutSite(d, {"c.pdf"});
       },
       "--exclude 'docs/*.pdf'",
       {"root/c.pdf", "root/docs/sub/b.pdf"}, // "*" does not match "/"
       {}},
      {"ExcludeFoldersOnly",
       [](const TTempDir &d) {
         PutSite(d, {"drafts/a.html"});
         // A file named drafts. A pattern ending in "/" matches only folders, so this file is
         // packed.
         PutSite(d, {"notes/drafts"});
       },
       "--exclude drafts/",
       {"root/notes/drafts"},
       {}},
      {"SeveralExcludes",
       [](const TTempDir &d) {
         PutSite(d, {"a.psd", "b.bak"});
         // c.txt matches neither pattern. The two excludes use the separate-word and the "="
         // forms.
         PutSite(d, {"c.txt"});
       },
       "--exclude '*.psd' --exclude=*.bak",
       {"root/c.txt"},
       {}},
      {"FolderLinkFollowed",
       [](const TTempDir &d) {
         PutSite(d, {"css/a.css"});
         // With --follow-links, the folder link's contents are packed a second time under the
         // link's name.
         fs::create_symlink("css", d / "site/styles");
       },
       "--follow-links",
       {"root/css/a.css", "root/styles/a.css"},
       {}},
      {"LinkBackUpNotFollowed",
       [](const TTempDir &d) {
         PutSite(d, {"sub/a.txt"});
         // up points at site, which holds sub. Following it would walk sub again without end.
         fs::create_symlink("..", d / "site/sub/up");
       },
       "--follow-links",
       {"root/sub/a.txt"},
       {"{D}/site/sub/up: a link to a folder that holds it (a loop); not followed"}},
      {"TwoFoldersLinkedToEachOther",
       [](const TTempDir &d) {
         PutSite(d, {"a/x.txt", "b/y.txt"});
         fs::create_symlink("../b", d / "site/a/to-b");
         // Each folder links to the other. a/to-b is followed once, and a/to-b/to-a leads back to
         // a, which holds it, so the walk stops there. The same happens from b.
         fs::create_symlink("../a", d / "site/b/to-a");
       },
       "--follow-links",
       // Each folder once more through the other's link, then the loop stops.
       {"root/a/to-b/y.txt", "root/a/x.txt", "root/b/to-a/x.txt", "root/b/y.txt"},
       {"{D}/site/a/to-b/to-a: a link to a folder that holds it (a loop)",
        "{D}/site/b/to-a/to-b: a link to a folder that holds it (a loop)"}},
      {"DanglingLinkSkipped",
       [](const TTempDir &d) { fs::create_symlink(d / "gone", d / "site/link"); },
       "--follow-links",
       {},
       {"{D}/site/link: a link that leads nowhere; skipped"}},
      {"FolderLinkWithoutTheOption",
       [](const TTempDir &d) {
         PutSite(d, {"css/a.css"});
         fs::create_symlink("css", d / "site/styles");
       },
       "",
       {"root/css/a.css"},
       {"{D}/site/styles: a link to a folder; not followed (--follow-links follows it)"}},
  };
  // For each case, the site starts as index.html only, the case's files are added, and the listing
  // of the built app is compared whole.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    Put(dir / "site/index.html", "<p>");
    c.Setup(dir);
    // {D} is replaced before the check for -o, so a case's own -o is seen in its final form.
    std::string options = Expand(c.Options, dir.Path());
    // Only TheAppBeingWritten gives its own -o. Every other case writes dir/app.
    if (options.find("-o ") == std::string::npos) {
      options += " -o " + Quote(dir / "app");
    }
    // The app lies inside the site only when the options name site/app.
    const std::string app = options.find("site/app") != std::string::npos ? dir / "site/app" : dir / "app";
    const TCommandResult build =
        Sh(Quote(Pack) + " build " + Quote(dir / "site") + " --root root --set IndexPage=root/index.html " + options);
    ASSERT_EQ(build.ExitCode, 0) << build.Err;
    // With no fragments, standard error must be empty, so an unexpected message fails the case
    // too.
    if (c.ErrHas.empty()) {
      EXPECT_EQ(build.Err, "");
    }
    for (const std::string &fragment : c.ErrHas) {
      EXPECT_NE(build.Err.find(Expand(fragment, dir.Path())), std::string::npos) << build.Err;
    }
    std::vector<std::string> entries = c.Entries;
    entries.emplace_back("root/index.html");
    std::sort(entries.begin(), entries.end());
    std::string expected = "vel-config\n";
    for (const std::string &name : entries) {
      expected += name + "\n";
    }
    EXPECT_EQ(Sh(Quote(Pack) + " list " + Quote(app)).Out, expected);
  }
}

// Rebuilding into the site folder gives the same app each time, not one that
// carries the one before.
TEST(AppPackage, RebuildingIntoTheSiteFolderDoesNotGrow) {
  TTempDir dir;
  const std::string site = MakeSite(dir);
  // The app is written inside the site, so every later build finds the earlier app there. Equal
  // bytes after three builds show it is left out rather than packed.
  Build(dir, site, site + "/app.bin");
  const std::string first = ReadFileBytes(site + "/app.bin");
  Build(dir, site, site + "/app.bin");
  Build(dir, site, site + "/app.bin");
  EXPECT_TRUE(ReadFileBytes(site + "/app.bin") == first);
}

// ---- checks of the configuration and the pages -------------------------------

TEST(AppPackage, BuildAndConfigCheckEveryKey) {
  struct TCase {
    const char *Name;
    const char *Sets;                             // --set options
    const char *Warning;                          // the warning both build and config give; nullptr: none at all
    // Defaults to nullptr, so most cases can omit it.
    void (*Setup)(const TTempDir &dir) = nullptr; // changes to the site dir/site
  };
  // Every case starts from an index.html that includes parts/head.html, which exists, so the base
  // site builds with no warning at all.
  const TCase cases[] = {
      {"GoodSettings",
       "--set AppTheme='metro blue' --set AppBorderStyle=5 --set AppWindowStyle=1 --set AppWindowWidth=0x400 "
       "--set AppWindowMinWidth=0 --set AppWindowMaxWidth=900 --set AppWindowOrder=1",
       nullptr},
      {"NativeLookInCapitals", "--set AppTheme=WINDOWS", nullptr},
      {"UnknownStyle", "--set AppTheme=Nonexistent",
       "AppTheme: 'Nonexistent' is no style name; the app shows \"Style 'Nonexistent' not found\" and keeps the "
       "plain look (did you mean '"},
      {"MisspeltStyle", "--set 'AppTheme=Metro Blu'",
       "AppTheme: 'Metro Blu' is no style name; the app shows \"Style 'Metro Blu' not found\" and keeps the "
       "plain look (did you mean 'Metro Blue'?)"},
      {"MisspeltLowerCaseStyle", "--set 'AppTheme=sepai'",
       "AppTheme: 'sepai' is no style name; the app shows \"Style 'sepai' not found\" and keeps the plain look "
       "(did you mean 'sepia'?)"},
      {"BorderStyleAboveFive", "--set AppBorderStyle=9", "AppBorderStyle: 9 is outside 0 to 5"},
      {"BorderStyleNegative", "--set AppBorderStyle=-1", "AppBorderStyle: -1 is outside 0 to 5"},
      {"WindowStyleTwo", "--set AppWindowStyle=2", "AppWindowStyle: 2 is neither 0 (a normal window) nor 1"},
      {"WindowOrderTwo", "--set AppWindowOrder=2", "AppWindowOrder: 2 is neither 0 nor 1"},
      {"NegativeHeight", "--set AppWindowHeight=-5", "AppWindowHeight: -5 is not a positive size"},
      {"ZeroWidth", "--set AppWindowWidth=0", "AppWindowWidth: 0 is not a positive size"},
      {"NegativeLimit", "--set AppWindowMaxHeight=-1", "AppWindowMaxHeight: -1 is below 0"},
      {"MinimumAboveMaximum", "--set AppWindowMinWidth=900 --set AppWindowMaxWidth=600",
       "AppWindowMinWidth 900 is above AppWindowMaxWidth 600"},
      {"WordForABoolean", "--set UseTrayIcon=true", "UseTrayIcon: 'true' is not an integer; the default false applies"},
      {"IndexPageWithoutTheRoot", "--set IndexPage=index.html",
       "IndexPage 'index.html' is not in the package (no entry 'index.html'); a package path starts with the root "
       "folder's name: did you mean 'root/index.html'?"},
      {"IndexPageMissing", "--set IndexPage=root/start.html",
       "IndexPage 'root/start.html' is not in the package (no entry 'root/start.html'); did you mean "
       "'root/index.html'?"},
      {"NoIndexPageAndNoIndexHtml", "", "IndexPage is not set: the app opens 'vel://', which shows nothing",
       [](const TTempDir &d) { fs::rename(d / "site/index.html", d / "site/home.html"); }},
      {"FragmentMissing", "",
       "page 'root/page.html' includes 'parts/menu.html', which is not in the package (no entry "
       "'root/parts/menu.html')",
       [](const TTempDir &d) {
         // page.html includes head, which exists, and menu, which does not, so only menu is
         // reported, with its package path under root.
         Put(d / "site/page.html", "<!--template:parts/head.html--><!--template:parts/menu.html-->");
       }},
      {"FragmentNotAPage", "", "page 'root/page.html' includes 'parts/menu.txt', which is not an .htm or .html page",
       [](const TTempDir &d) { Put(d / "site/page.html", "<!--template:parts/menu.txt-->"); }},
      {"FragmentsFoundAsTheAppFindsThem", "", nullptr,
       [](const TTempDir &d) {
         // Caseless directive, spaces before "-->", a name relative to the root.
         Put(d / "site/docs/page.html", "<!--template:parts/head.html   --><!--TEMPLATE:parts/head.html-->");
       }},
      {"AppIdOfEveryAllowedCharacter", "--set AppId=Az09._-", nullptr},
      {"AppIdEmpty", "--set AppId=", "AppId: '' is empty; the app keeps its data where apps without an AppId keep"},
      {"AppIdDots", "--set AppId=..", "AppId: '..' names no folder of its own"},
      {"AppIdWithASlash", "--set AppId=a/b", "AppId: 'a/b' may hold only the letters A-Z and a-z, digits"},
      {"AppIdWithASpace", "--set 'AppId=a b'", "AppId: 'a b' may hold only the letters"},
      {"AppIdNotAscii", "--set AppId=\xC3\xA9t\xC3\xA9", "AppId: '\xC3\xA9t\xC3\xA9' may hold only the letters"},
      {"AppIdTooLong", "--set AppId=0123456789012345678901234567890123456789012345678901234567890123x",
       "AppId: '0123456789012345678901234567890123456789012345678901234567890123x' is longer than 64 characters"},
      {"PageNeverExpandedIsNotChecked", "", nullptr,
       [](const TTempDir &d) { Put(d / "site/page.html", "<!--TEMPLATE:missing.html-->"); }},
  };
  // Each case builds twice from the same command line, strict into out and normally into dir/app.
  // It then runs config with and without --strict on the normal app.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    Put(dir / "site/index.html", "<!--template:parts/head.html--><p>");
    Put(dir / "site/parts/head.html", "<h1>head</h1>");
    fs::create_directories(dir / "out");
    if (c.Setup != nullptr) {
      c.Setup(dir);
    }
    const std::string build = Quote(Pack) + " build " + Quote(dir / "site") + " --root root " + c.Sets;
    // Runs first. Whenever a warning makes --strict refuse, out must still be empty afterwards.
    const TCommandResult strict = Sh(build + " --strict -o " + Quote(dir / "out/app"));
    const TCommandResult r = Sh(build + " -o " + Quote(dir / "app"));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const TCommandResult config = Sh(Quote(Pack) + " config " + Quote(dir / "app"));
    // config --strict must fail on the same warnings that make build --strict fail.
    const TCommandResult configStrict = Sh(Quote(Pack) + " config --strict " + Quote(dir / "app"));
    EXPECT_EQ(config.ExitCode, 0);
    if (c.Warning == nullptr) {
      // Build may print notes even without a warning, so only the word "warning" is searched for.
      EXPECT_EQ(r.Err.find("warning"), std::string::npos) << r.Err;
      EXPECT_EQ(config.Err, "");
      EXPECT_EQ(strict.ExitCode, 0) << strict.Err;
      EXPECT_EQ(configStrict.ExitCode, 0) << configStrict.Err;
      continue;
    }
    // Both tools print the same warning text, each after its own prefix.
    EXPECT_NE(r.Err.find(std::string("velmora-pack build: warning: ") + c.Warning), std::string::npos) << r.Err;
    EXPECT_NE(config.Err.find(std::string("velmora-pack config: warning: ") + c.Warning), std::string::npos)
        << config.Err;
    // Any warning turns a strict build into exit status 1 and a message that gives the count and
    // that nothing was written.
    EXPECT_EQ(strict.ExitCode, 1);
    EXPECT_NE(strict.Err.find("--strict: "), std::string::npos) << strict.Err;
    EXPECT_NE(strict.Err.find("; no app written"), std::string::npos) << strict.Err;
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "--strict left a file";
    EXPECT_EQ(configStrict.ExitCode, 1);
  }
}

// Without IndexPage, the site's own index.html is the start page, and build
// says so.
TEST(AppPackage, BuildTakesTheSitesIndexAsTheStartPage) {
  TTempDir dir;
  // No --root is given, so the root name comes from MakeSite's folder. No IndexPage is given, so
  // the build falls back to root/index.html.
  const TCommandResult r = Sh(Quote(Pack) + " build " + Quote(MakeSite(dir)) + " -o " + Quote(dir / "app"));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The note is the whole of standard error and carries no warning prefix.
  EXPECT_EQ(r.Err, "velmora-pack build: IndexPage is not set: the app starts at 'root/index.html'\n");
  EXPECT_NE(Sh(Quote(Pack) + " config " + Quote(dir / "app")).Out.find("IndexPage           package  root/index.html"),
            std::string::npos);
}

// The AppId that names the app's data folders: the author's, else the one of
// the app that a build replaces, else a new one that build shows.
TEST(AppPackage, BuildWritesAnAppIdAndKeepsIt) {
  TTempDir dir;
  const std::string site = MakeSite(dir);
  const auto appId = [&](const std::string &app) {
    const std::string out = Sh(Quote(Pack) + " config " + Quote(app)).Out;
    const std::string row = "AppId               package  ";
    const std::size_t at = out.find(row);
    return at == std::string::npos ? std::string("<none>")
                                   : out.substr(at + row.size(), out.find('\n', at) - at - row.size());
  };
  const std::string build = Quote(Pack) + " build " + Quote(site) + " --set IndexPage=root/index.html -o ";
  const TCommandResult first = Sh(build + Quote(dir / "app"));
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  const std::string id = appId(dir / "app");
  // A new AppId is 32 lowercase hexadecimal characters.
  EXPECT_EQ(id.size(), 32U) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  // The first build prints the new id on standard output, together with the --set option that
  // would keep it.
  EXPECT_NE(first.Out.find("AppId " + id + ", new: keep it (--set AppId=" + id), std::string::npos) << first.Out;
  // The new id is reported as information, not as a warning, so standard error stays empty.
  EXPECT_EQ(first.Err, "");
  // Rebuilt over the app: kept. Elsewhere: another.
  const TCommandResult again = Sh(build + Quote(dir / "app"));
  EXPECT_EQ(appId(dir / "app"), id);
  EXPECT_NE(again.Out.find("AppId " + id + ", kept from the app replaced"), std::string::npos) << again.Out;
  // dir/other holds no app yet, so it gets an id of its own.
  ASSERT_EQ(Sh(build + Quote(dir / "other")).ExitCode, 0);
  EXPECT_NE(appId(dir / "other"), id);
  // The author's own wins over the one of the app replaced, and is not
  // talked about.
  const TCommandResult given = Sh(build + Quote(dir / "app") + " --set AppId=mine");
  EXPECT_EQ(appId(dir / "app"), "mine");
  // With the author's AppId, standard output says nothing about AppId.
  EXPECT_EQ(given.Out.find("AppId"), std::string::npos) << given.Out;
  // A file there that is no app of this password gives nothing to keep.
  WriteFileBytes(dir / "plain", "not an app");
  ASSERT_EQ(Sh(build + Quote(dir / "plain")).ExitCode, 0);
  // dir/plain is no app of this password, so nothing is kept and the build writes a fresh
  // 32-character id.
  EXPECT_EQ(appId(dir / "plain").size(), 32U);
}

// ---- the package password of the runtime -------------------------------------

TEST(AppPackage, BuildRefusesARuntimeOfAnotherPassword) {
  TTempDir dir;
  const std::string site = MakeSite(dir);
  // A runtime from before the check, and one built for another password.
  const std::string old = dir / "old-runtime";
  // Removing the check section gives a runtime that carries no package password check at all.
  ASSERT_EQ(Sh("objcopy --remove-section .velmora.pwcheck " + Quote(Runtime) + " " + Quote(old)).ExitCode, 0);
  const std::string other = dir / "other-runtime";
  {
    const std::string bytes = ReadFileBytes(Runtime);
    const auto range = FindElfSection(Bytes(bytes), ".velmora.pwcheck");
    ASSERT_TRUE(range.has_value());
    // The check text for the other password. Its first argument is passed as given.
    std::string text = PasswordCheckText("0123456789abcdef0123456789abcdef", "AnotherPasswordOfThirtySixCharacters");
    // The text is padded with zero bytes, or cut, to the section's present size, so
    // --update-section writes data of the same length.
    text.resize(range->Size, '\0');
    Put(dir / "check.bin", text);
    // other is the runtime with the rewritten check, as if it had been built for the other
    // password.
    ASSERT_EQ(Sh("objcopy --update-section .velmora.pwcheck=" + Quote(dir / "check.bin") + " " + Quote(Runtime) + " " +
                 Quote(other))
                  .ExitCode,
              0);
  }
  struct TCase {
    const char *Name;
    std::string Options;
    int Exit;
    std::string Err; // a fragment of standard error; "": it is empty
  };
  const TCase cases[] = {
      {"OwnPassword", "", 0, ""},
      {"OwnPasswordGiven", "--password " + Password, 0, ""},
      {"AnotherPassword", "--password mypw", 1,
       " was built for another package password than --password gives: the app could not read its own package"},
      {"AnotherPasswordLongForm", "--package-password=mypw", 1, "was built for another package password"},
      {"RuntimeOfAnotherPassword", "--runtime " + Quote(other), 1,
       "other-runtime was built for another package password than this tool's"},
      {"RuntimeOfThatPassword", "--runtime " + Quote(other) + " --password AnotherPasswordOfThirtySixCharacters", 0,
       ""},
      {"RuntimeWithoutTheCheck", "--runtime " + Quote(old) + " --password mypw", 0,
       "warning: " + old + " carries no package password check"},
      {"RuntimeWithoutTheCheckStrict", "--runtime " + Quote(old) + " --strict", 1, "--strict: 1 warning"},
  };
  // Each case rebuilds the same site into a cleared out folder, with the start page fixed so that
  // no note is printed.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // out is removed and made again, so an app left by an earlier case cannot count for this one.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const TCommandResult r = Sh(Quote(Pack) + " build " + Quote(site) + " -o " + Quote(dir / "out/app") +
                                " --set IndexPage=root/index.html " + c.Options);
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Err;
    if (c.Err.empty()) {
      EXPECT_EQ(r.Err, "");
    } else {
      EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
    }
    // An app exists exactly when the build succeeded. A refused runtime or password leaves none.
    EXPECT_EQ(fs::exists(dir / "out/app"), c.Exit == 0);
  }
}

// ---- configuration ----------------------------------------------------------

TEST(AppPackage, SetEditsTheAuthorsConfiguration) {
  TTempDir dir;
  const std::string site = MakeSite(dir, "www");
  // UTF-16 with a mark in, UTF-8 with a mark out; comments, order and other
  // sections stay.
  const std::u16string text = u";comment\r\n[Velmora]\r\nAppTitle=Old\r\nAppTheme=Aqua\r\n\r\n[Other]\r\nX=1\r\n";
  // FF FE is the little-endian UTF-16 byte order mark.
  std::string utf16 = "\xFF\xFE";
  for (const char16_t c : text) {
    // Each code unit is written as its low byte followed by a zero byte. That is its UTF-16LE form
    // as long as every character is below 0x100, as in this text.
    utf16 += static_cast<char>(c);
    utf16 += '\0';
  }
  WriteFileBytes(dir / "in.ini", utf16);
  // apptitle and appid are written in lowercase. The expected output shows that --set finds
  // AppTitle regardless of case and writes AppId with its usual spelling.
  const std::string app =
      Build(dir, site, dir / "app",
            "--config " + Quote(dir / "in.ini") +
                " --set apptitle=New --set AppWindowWidth=640 --set IndexPage=www/index.html --set appid=www");
  const TCommandResult cat = Sh(Quote(Pack) + " cat " + Quote(app) + " vel-config");
  // AppTitle keeps its place with the new value. The new keys follow in --set order at the end of
  // the Velmora section, before its blank line, and RootDirName comes last. The comment and the
  // Other section stay as they were.
  EXPECT_EQ(cat.Out, "\xEF\xBB\xBF;comment\r\n[Velmora]\r\nAppTitle=New\r\nAppTheme=Aqua\r\nAppWindowWidth=640\r\n"
                     "IndexPage=www/index.html\r\nAppId=www\r\nRootDirName=www\r\n\r\n[Other]\r\nX=1\r\n");
}

// A build with faulty and unknown keys must still succeed. Config then lists every key with its
// source and value and gives the same warnings as the build.
TEST(AppPackage, ConfigListsEveryKeyAndWarns) {
  TTempDir dir;
  const std::string site = MakeSite(dir);
  const TCommandResult build =
      Sh(Quote(Pack) + " build " + Quote(site) + " -o " + Quote(dir / "app") +
         " --set AppWindowWidth=800px --set AppWindowHeight=0x300 --set UseTrayIcon=1 --set Foo=1"
         " --set IndexPage=root/missing.html --set AppId=listed");
  ASSERT_EQ(build.ExitCode, 0) << build.Err;
  const TCommandResult r = Sh(Quote(Pack) + " config " + Quote(dir / "app"));
  EXPECT_EQ(r.ExitCode, 0);
  // Twenty-two rows, one per key Velmora reads; Foo is not among them. AppWindowHeight=0x300 is
  // read as hexadecimal, 768. '800px' is no integer, so width shows the default 800 with the
  // source "default". UseTrayIcon=1 reads as true.
  EXPECT_EQ(r.Out, "AppTheme            default  Windows\n"
                   "AppTitle            default  \n"
                   "AppPassword         default  \n"
                   "UseTrayIcon         package  true\n"
                   "RootDirName         package  root\n"
                   "AppEscapeClose      default  false\n"
                   "IndexPage           package  root/missing.html\n"
                   "ExtractFileExts     default  zip mp3 mp4\n"
                   "ExecuteFileExts     default  exe\n"
                   "AppWindowWidth      default  800\n"
                   "AppWindowHeight     package  768\n"
                   "HideJsErrors        default  true\n"
                   "AppWindowStyle      default  0\n"
                   "AppBorderStyle      default  2\n"
                   "AppWindowMinWidth   default  0\n"
                   "AppWindowMaxWidth   default  0\n"
                   "AppWindowMinHeight  default  0\n"
                   "AppWindowMaxHeight  default  0\n"
                   "AppIcon             default  \n"
                   "DevTools            default  false\n"
                   "AppWindowOrder      default  0\n"
                   "AppId               package  listed\n");
  for (const char *warning : {"'Foo' (line 5 of vel-config): no part of Velmora reads this key",
                              "AppWindowWidth: '800px' is not an integer; the default 800 applies",
                              "IndexPage 'root/missing.html' is not in the package"}) {
    EXPECT_NE(r.Err.find(std::string("velmora-pack config: warning: ") + warning), std::string::npos) << r.Err;
    // The build gives the same warnings earlier, prefixed with its own name.
    EXPECT_NE(build.Err.find(std::string("velmora-pack build: warning: ") + warning), std::string::npos) << build.Err;
  }
  // An index page with a query, percent escapes and slashes is found as the runtime finds it.
  const TCommandResult ok = Sh(Quote(Pack) + " build " + Quote(site) + " -o " + Quote(dir / "ok") +
                               " --set 'IndexPage=/root/space%20name.txt?x=1#top'");
  // The leading slash, the %20 and the query and fragment are handled as the runtime handles them,
  // so root/space name.txt is found and nothing is reported.
  EXPECT_EQ(ok.ExitCode, 0);
  EXPECT_EQ(ok.Err, "");
}

// ---- extract ----------------------------------------------------------------

TEST(AppPackage, ExtractRefusesNamesOutsideTheFolder) {
  TTempDir dir;
  std::vector<TTestZipEntry> entries;
  // Six names: an absolute path, two with a '..' component, one with a backslash, a plain file and
  // a folder entry "ok/".
  for (const char *name : {"/abs.txt", "../up.txt", "ok/../../up2.txt", "a\\b.txt", "ok/fine.txt", "ok/"}) {
    TTestZipEntry e;
    e.Name = name;
    e.Data = std::string("data of ") + name;
    e.Password = Password;
    e.ExtraFlags = 0x000A;
    entries.push_back(e);
  }
  WriteFileBytes(dir / "hostile.zip", MakeTestZip(entries));
  fs::create_directories(dir / "x");
  // The target is x/out, inside x, so a file written through an escaping name would show up in the
  // listing below. For example, "../up.txt" would land at x/up.txt.
  const TCommandResult r = Sh(Quote(Pack) + " extract " + Quote(dir / "hostile.zip") + " " + Quote(dir / "x/out"));
  // Exit status 1 even though the two harmless entries are extracted.
  EXPECT_EQ(r.ExitCode, 1);
  for (const char *refused :
       {"refused '/abs.txt': the name is an absolute path", "refused '../up.txt': the name has a '..' component",
        "refused 'ok/../../up2.txt': the name has a '..' component",
        "refused 'a\\b.txt': the name contains a backslash", "4 entries refused, 0 failed"}) {
    EXPECT_NE(r.Err.find(refused), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadFileBytes(dir / "x/out/ok/fine.txt"), "data of ok/fine.txt");
  std::vector<std::string> written;
  // The walk covers the whole temporary folder, not just the target, so any file placed beside or
  // above it is caught.
  for (const auto &entry : fs::recursive_directory_iterator(dir.Path())) {
    written.push_back(fs::relative(entry.path(), dir.Path()).string());
  }
  std::sort(written.begin(), written.end());
  // Only the archive, the target path, the folder from "ok/" and the one file may exist.
  EXPECT_EQ(written, (std::vector<std::string>{"hostile.zip", "x", "x/out", "x/out/ok", "x/out/ok/fine.txt"}));
}

// Damaged and crafted packages: extract writes nothing of an archive whose
// entries overlap, and keeps no file of an entry that fails, whatever it
// delivered before the failure.
TEST(AppPackage, ExtractRefusesOverlapsAndKeepsOnlyWholeEntries) {
  // The crafted archives come from the test data folder. The tool gets their password on its
  // command line.
  const std::string hostile = std::string(velmora::testing::TestDataDir()) + "/hostile/";
  struct TCase {
    const char *File;
    const char *Err; // a fragment of standard error
    bool FolderMade; // whether the target folder is created at all
  };
  const TCase cases[] = {
      {"overlapping-entries.zip",
       "overlapping-entries.zip: entries 'site/first.html' and 'site/index.html' overlap in the archive", false},
      {"size-larger-than-declared.zip", "'site/index.html': Entry is larger than its declared size of 100 bytes", true},
      {"size-4gib-holds-5.zip", "'site/index.html': Entry holds 5 bytes, not its declared size of 4294967296 bytes",
       true},
      {"truncated-deflate.zip", "'site/index.html': Inflate error: unexpected end of data", true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.File);
    TTempDir dir;
    const TCommandResult r = Sh(Quote(Pack) + " extract --password Vq7Rm2Kx9Lp4Tw8Nz3Cf6Hj1Ds5Gb0Ya=Eu " +
                                Quote(hostile + c.File) + " " + Quote(dir / "out"));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
    // With overlapping entries, the archive is refused before the target folder is made. In the
    // other cases the folder exists but must hold no file.
    EXPECT_EQ(fs::exists(dir / "out"), c.FolderMade);
    std::vector<std::string> files;
    // Only files are collected, so an empty out folder passes while any kept or temporary file
    // fails.
    for (const auto &entry : fs::recursive_directory_iterator(dir.Path())) {
      if (!entry.is_directory()) {
        files.push_back(entry.path().string());
      }
    }
    EXPECT_EQ(files, std::vector<std::string>{}) << "nothing of the entry is kept, no temporary file left";
  }
}

// An entry far larger than the memory the tool may use: test, cat and
// extract decode it in fixed buffers and write it out as it comes.
TEST(AppPackage, LargeEntriesPassUnderASmallMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than the limit allows";
#endif
#endif
  // One MiB of zeros, compressed 128 times, gives 134217728 uncompressed bytes, which still fits
  // the 32-bit size field.
  constexpr std::size_t Chunk = 1 << 20;
  constexpr std::size_t Chunks = 128; // 128 MiB of plain bytes
  const std::string zeros(Chunk, '\0');
  std::string raw;
  // The CRC starts from crc32's initial value and is extended chunk by chunk, so it ends as the
  // CRC of all 128 MiB.
  uLong crc = crc32(0, nullptr, 0);
  {
    z_stream zs{};
    // Level 1 raw deflate. Negative window bits leave out the zlib header and trailer, giving the
    // form a ZIP entry holds.
    ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Compressed output passes through a 64 KiB buffer and is appended to raw.
    std::string out(64 * 1024, '\0');
    for (std::size_t i = 0; i < Chunks; ++i) {
      crc = crc32(crc, reinterpret_cast<const Bytef *>(zeros.data()), Chunk);
      zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
      zs.avail_in = Chunk;
      // Only the last chunk finishes the stream. Earlier calls may keep output pending for the
      // next one.
      const int flush = i + 1 == Chunks ? Z_FINISH : Z_NO_FLUSH;
      int rc = Z_OK;
      // The loop repeats while a call fills the whole buffer, since more output may be waiting. On
      // the last chunk it also repeats until deflate reports Z_STREAM_END.
      do {
        zs.next_out = reinterpret_cast<Bytef *>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&zs, flush);
        raw.append(out.data(), out.size() - zs.avail_out);
      } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&zs);
  }
  TTestZipEntry big;
  big.Name = "root/big.bin";
  // RawData holds the deflated bytes as they are. The CRC and the uncompressed size describe the
  // plain data and are given beside it.
  big.RawData = raw;
  big.Crc = static_cast<std::uint32_t>(crc);
  big.UncompressedSize = static_cast<std::uint32_t>(Chunk * Chunks);
  big.Password = Password;
  big.ExtraFlags = 0x000A;
  TTempDir dir;
  WriteFileBytes(dir / "big.zip", MakeTestZip({big}));

  // The address space allowed is half the entry's size.
  const std::string limit = "ulimit -v " + std::to_string(Chunk * Chunks / 2 / 1024) + " && ";
  // The limit is 134217728 / 2 / 1024 = 65536 KiB, or 64 MiB. Running ulimit -v in the same
  // command line limits only that shell and the packer it starts, not this test process, which
  // holds raw.
  const TCommandResult test = Sh(limit + Quote(Pack) + " test " + Quote(dir / "big.zip"));
  EXPECT_EQ(test.ExitCode, 0) << test.Out << test.Err;
  // wc -c counts the bytes cat writes, so the packer never has to keep them. The count must be
  // exactly 134217728.
  const TCommandResult cat = Sh(limit + Quote(Pack) + " cat " + Quote(dir / "big.zip") + " root/big.bin | wc -c");
  EXPECT_EQ(cat.ExitCode, 0) << cat.Err;
  EXPECT_EQ(cat.Out, std::to_string(Chunk * Chunks) + "\n");
  const TCommandResult extract =
      Sh(limit + Quote(Pack) + " extract " + Quote(dir / "big.zip") + " " + Quote(dir / "out"));
  EXPECT_EQ(extract.ExitCode, 0) << extract.Err;
  EXPECT_EQ(fs::file_size(dir / "out/root/big.bin"), Chunk * Chunks);
}

TEST(AppPackage, ArchiveCommandsReadApps) {
  TTempDir dir;
  // A runtime copy with no package, to see how list treats it.
  fs::copy_file(Runtime, dir / "bare");
  const TCommandResult bare = Sh(Quote(Pack) + " list " + Quote(dir / "bare"));
  EXPECT_EQ(bare.ExitCode, 1);
  EXPECT_NE(bare.Err.find("an executable without a site package (no section .rsrc.RCDATA.VELDATA)"), std::string::npos)
      << bare.Err;
  const std::string app = Build(dir, MakeSite(dir), dir / "app");
  const TCommandResult list = Sh(Quote(Pack) + " list " + Quote(app));
  EXPECT_EQ(list.ExitCode, 0);
  // The first listed entry is vel-config: ten characters plus a newline, hence the 11-byte prefix.
  EXPECT_EQ(list.Out.substr(0, 11), "vel-config\n");
}

} // namespace

#else

TEST(AppPackage, PosixOnly) {
  // On Windows the whole suite reduces to this skipped test.
  GTEST_SKIP() << "apps as files need velmora-pack and the runtime, not yet built for Windows";
}

#endif
