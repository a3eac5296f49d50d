// velmora-pack list, cat and test, run as a process: exit codes, exact
// standard output (binary for cat), and the messages on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "BuildConfig.h"
#include "support/HostileFixtures.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"

using velmora::testing::HostileContent;
using velmora::testing::HostilePassword;
using velmora::testing::MakeTestZip;
using velmora::testing::RunCommand;
using velmora::testing::TTempDir;
using velmora::testing::TTestZipEntry;
using velmora::testing::WriteFileBytes;

namespace {

// The tool reads with the build's package password when none is given.
constexpr const char *Password = velmora::build::PackagePassword;
// Eleven bytes with embedded NULs, a CR LF pair and a 0x1A byte, so the length is passed
// explicitly; otherwise the string would end at the first NUL. The cat case with this data shows
// that standard output carries the bytes unchanged, without newline translation and without
// stopping at a NUL or 0x1A.
const std::string Binary("\0\x01\xFF\0abc\0\r\n\x1A", 11);

// One test-archive entry, encrypted with the build's package password unless another is given, so
// the tool's default password opens it.
TTestZipEntry Packed(std::string name, std::string data, std::string password = Password) {
  TTestZipEntry e;
  e.Name = std::move(name);
  e.Data = std::move(data);
  e.Password = std::move(password);
  // Bit 0x0800 is left clear here; the entry with a non-ASCII name sets it separately.
  e.ExtraFlags = 0x000A; // with encryption, the packer's 0x000B
  return e;
}

// One run of the tool: its arguments with placeholders, the exit code it must return, and what
// must appear on standard output and standard error.
struct TCase {
  std::string Args; // {D} is the temporary folder, {H} the hostile fixtures, {P} their password option
  int Exit;
  std::string Out; // exact standard output, when Exact
  // When false, Out need only occur somewhere in standard output. The help texts are checked this
  // way, by fragments.
  bool Exact;
  // Each fragment is expanded and searched for in standard error. An empty vector would check
  // nothing, so cases that need a silent stderr list the single empty string.
  std::vector<std::string> ErrHas; // fragments of standard error ("" : expect it empty)
};

// Replaces every occurrence. The next search starts after the inserted text, so a replacement that
// itself contains what is never rescanned and the loop ends.
void Replace(std::string &s, const std::string &what, const std::string &with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

} // namespace

TEST(PackTool, CommandsExitCodesAndOutput) {
  // Supplies {D}; the archives below are written into it and it is removed when the test ends.
  TTempDir dir;
  // Directory order is not name order; a UTF-8 name; binary content.
  TTestZipEntry utf8 = Packed("site/\xC3\xA9t\xC3\xA9.txt", "summer");
  // 0x0800 is the ZIP flag for a UTF-8 name; the cat case for this entry looks it up by the same
  // UTF-8 bytes.
  utf8.ExtraFlags |= 0x0800;
  // The entries are written out of name order, so the expected listing also shows that list keeps
  // the archive's own order and does not sort.
  WriteFileBytes(dir / "site.zip",
                 MakeTestZip({Packed("site/zeta.css", "body{}"), Packed("site/index.html", "<html>hi</html>"),
                              Packed("site/bin.dat", Binary), utf8, Packed("vel-config", "[Velmora]\n")}));
  // Encrypted under "secret", so reading it without --password must fail with the invalid-password
  // message, and reading it with that option must succeed.
  WriteFileBytes(dir / "other.zip", MakeTestZip({Packed("a.txt", "under another password", "secret")}));
  TTestZipEntry badCrc = Packed("crc.txt", "whole");
  // A CRC that cannot match "whole" gives the "Failed CRC Check" line in the mixed test.
  badCrc.Crc = 1;
  TTestZipEntry v64 = Packed("v64.txt", "x");
  // A version-needed value of 64 gives "newer version required". Together with the bad CRC this
  // makes two of the three entries fail, while ok.txt passes.
  v64.VersionNeeded = 64;
  WriteFileBytes(dir / "mixed.zip", MakeTestZip({Packed("ok.txt", "fine"), badCrc, v64}));
  // A zero-byte file is an archive with no entries: list prints nothing and test reports 0
  // entries, both with exit code 0.
  WriteFileBytes(dir / "empty.zip", "");
  // Text with no end record, long enough to be searched, is refused as "not a PKZip file".
  WriteFileBytes(dir / "notzip.txt", "just some text, long enough to be searched for an end record");

  // One name per line, newline-terminated, in the order the entries were written to site.zip.
  const std::string listing = "site/zeta.css\nsite/index.html\nsite/bin.dat\nsite/\xC3\xA9t\xC3\xA9.txt\nvel-config\n";
  // The exit codes are 0 for success, 1 when an archive or entry fails, 2 for a missing entry in
  // cat, and 64 for usage errors.
  const std::vector<TCase> cases = {
      // list
      {"list {D}/site.zip", 0, listing, true, {""}},
      {"list {D}/empty.zip", 0, "", true, {""}},
      // cat: exact bytes; ASCII letter case is ignored; 2 when there is no such entry
      {"cat {D}/site.zip site/bin.dat", 0, Binary, true, {""}},
      {"cat {D}/site.zip SITE/INDEX.HTML", 0, "<html>hi</html>", true, {""}},
      {"cat {D}/site.zip site/\xC3\xA9t\xC3\xA9.txt", 0, "summer", true, {""}},
      {"cat {D}/site.zip site/missing.html", 2, "", true, {"{D}/site.zip", "no entry named 'site/missing.html'"}},
      // cat: a failing entry still writes what was decoded; stderr names file, entry and cause
      {"cat {P} {H}/bad-crc.zip site/index.html",
       1,
       HostileContent(),
       true,
       {"{H}/bad-crc.zip: site/index.html: Failed CRC Check (code 19)"}},
      {"cat {P} {H}/truncated-deflate.zip site/index.html",
       1,
       HostileContent().substr(0, 700),
       true,
       {"{H}/truncated-deflate.zip: site/index.html: Inflate error: unexpected end of data"}},
      // cat: never more than the declared size, written as it is decoded
      {"cat {P} {H}/size-larger-than-declared.zip site/index.html",
       1,
       HostileContent().substr(0, 100),
       true,
       {"{H}/size-larger-than-declared.zip: site/index.html: Entry is larger than its declared size of 100 bytes "
        "(code 25)"}},
      {"cat {P} {H}/stored-longer-than-size.zip site/index.html",
       1,
       HostileContent(),
       true,
       {"site/index.html: Entry is larger than its declared size of 1040 bytes (code 25)"}},
      {"cat {P} {H}/size-4gib-holds-5.zip site/index.html",
       1,
       HostileContent().substr(0, 5),
       true,
       {"site/index.html: Entry holds 5 bytes, not its declared size of 4294967296 bytes (code 25)"}},
      {"cat {D}/other.zip a.txt", 1, "", true, {"{D}/other.zip: a.txt: Cannot extract file - invalid password"}},
      {"cat --password secret {D}/other.zip a.txt", 0, "under another password", true, {""}},
      {"cat --password=secret {D}/other.zip A.TXT", 0, "under another password", true, {""}},
      // archives that cannot be opened
      {"cat {D}/absent.zip a.txt", 1, "", true, {"{D}/absent.zip: No such file or directory"}},
      {"list {D}/notzip.txt", 1, "", true, {"{D}/notzip.txt: Invalid file - not a PKZip file"}},
      {"list {D}", 1, "", true, {"{D}: is a directory"}},
      {"test {H}/eocd-missing.zip", 1, "", true, {"{H}/eocd-missing.zip: Invalid file - not a PKZip file"}},
      {"cat {H}/spanned-disk1.zip x", 1, "", true, {"Spanned archives must be opened as file streams"}},
      // test: one line per failed entry, then a summary
      {"test {D}/site.zip", 0, "No errors detected in {D}/site.zip (5 entries).\n", true, {""}},
      {"test {D}/empty.zip", 0, "No errors detected in {D}/empty.zip (0 entries).\n", true, {""}},
      {"test {D}/mixed.zip",
       1,
       "crc.txt: Failed CRC Check\nv64.txt: Cannot extract file - newer version required\n"
       "2 of 3 entries failed in {D}/mixed.zip.\n",
       true,
       {""}},
      {"test {D}/other.zip",
       1,
       "a.txt: Cannot extract file - invalid password\n1 of 1 entries failed in {D}/other.zip.\n",
       true,
       {""}},
      // test: sizes that differ from the directory's, either way
      {"test {P} {H}/size-4gib-holds-5.zip",
       1,
       "site/index.html: Entry holds 5 bytes, not its declared size of 4294967296 bytes\n"
       "1 of 1 entries failed in {H}/size-4gib-holds-5.zip.\n",
       true,
       {""}},
      {"test {P} {H}/size-larger-than-declared.zip",
       1,
       "site/index.html: Entry is larger than its declared size of 100 bytes\n"
       "1 of 1 entries failed in {H}/size-larger-than-declared.zip.\n",
       true,
       {""}},
      {"test {P} {H}/stored-shorter-than-size.zip",
       1,
       "site/index.html: Stream read error\n1 of 1 entries failed in {H}/stored-shorter-than-size.zip.\n",
       true,
       {""}},
      {"test {P} {H}/deflate64-larger-than-size.zip",
       1,
       "site/index.html: Entry is larger than its declared size of 100 bytes\n"
       "1 of 1 entries failed in {H}/deflate64-larger-than-size.zip.\n",
       true,
       {""}},
      {"test --password secret {D}/other.zip", 0, "No errors detected in {D}/other.zip (1 entries).\n", true, {""}},
      // help and usage errors
      {"--help", 0, "Usage: velmora-pack COMMAND", false, {""}},
      {"list --help", 0, "Usage: velmora-pack list [--password PW] ARCHIVE\n", false, {""}},
      {"cat --help", 0, "Usage: velmora-pack cat [--password PW] ARCHIVE NAME\n", false, {""}},
      {"test --help", 0, "Usage: velmora-pack test [--password PW] ARCHIVE\n", false, {""}},
      {"build --help",
       0,
       "[--exclude GLOB]... [--include-hidden] [--follow-links] [--allow-outside-links] [--strict]",
       false,
       {""}},
      {"build --help", 0, "  --exclude GLOB    leaves out matching files and folders", false, {""}},
      {"config --help", 0, "Usage: velmora-pack config [--password PW] [--strict] APP\n", false, {""}},
      {"build {D} -o {D}/app --exclude", 64, "", true, {"--exclude needs a value", "Usage: velmora-pack build"}},
      {"build {D} -o {D}/app --exclude=", 64, "", true, {"--exclude needs a pattern"}},
      {"config --strict", 64, "", true, {"missing argument", "Usage: velmora-pack config"}},
      {"", 64, "", true, {"Usage: velmora-pack COMMAND"}},
      {"frobnicate {D}/site.zip", 64, "", true, {"unknown command 'frobnicate'", "Usage: velmora-pack COMMAND"}},
      {"list --verbose {D}/site.zip", 64, "", true, {"unknown option --verbose", "Usage: velmora-pack list"}},
      {"cat {D}/site.zip", 64, "", true, {"missing argument", "Usage: velmora-pack cat"}},
      {"test {D}/site.zip {D}/other.zip", 64, "", true, {"too many arguments"}},
      {"list {D}/site.zip --password", 64, "", true, {"--password needs a value"}},
  };

  // The folder of prepared damaged archives that {H} stands for. Those archives use
  // HostilePassword, which {P} passes.
  const std::string hostile = std::string(velmora::testing::TestDataDir()) + "/hostile";
  // Applied to arguments, expected output and stderr fragments alike, because the tool's messages
  // repeat the paths it was given. For example "{D}/site.zip" becomes the temporary folder's path
  // followed by /site.zip.
  const auto expand = [&](std::string s) {
    Replace(s, "{D}", dir.Path());
    Replace(s, "{H}", hostile);
    Replace(s, "{P}", std::string("--password ") + HostilePassword);
    return s;
  };
  // Each case starts a fresh process, so no state carries over between cases.
  for (const TCase &c : cases) {
    const std::string args = expand(c.Args);
    SCOPED_TRACE(args);
    const auto r = RunCommand(velmora::testing::ShellQuote(velmora::testing::PackExe()) + " " + args);
    // Standard error is printed with a wrong exit code, since it usually names the cause.
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Err;
    if (c.Exact) {
      EXPECT_EQ(r.Out, expand(c.Out));
    } else {
      EXPECT_NE(r.Out.find(expand(c.Out)), std::string::npos) << r.Out;
    }
    for (const std::string &fragment : c.ErrHas) {
      // The empty fragment means standard error must be entirely empty, not merely contain "".
      if (fragment.empty()) {
        EXPECT_EQ(r.Err, "");
      } else {
        EXPECT_NE(r.Err.find(expand(fragment)), std::string::npos) << r.Err;
      }
    }
  }
}
