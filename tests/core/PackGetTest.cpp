// velmora-pack get, run as a process over a site package ZIP and over an app
// executable that carries it: exit codes, the exact bytes on standard output
// and the failure messages on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "site/PeResources.h"
#include "support/TestPaths.h"
#include "support/TestSite.h"

using velmora::testing::PackedEntry;
using velmora::testing::RunCommand;
using velmora::testing::TTempDir;
using velmora::testing::WriteFileBytes;

namespace {

const std::string Page = "<html><!--template:parts/head.html--></html>";
const std::string Expanded = "<!DOCTYPE html><html><h1>\x80\xFF</h1></html>";
const std::string Png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
// An 11 MB fragment name on purpose: longer than any name the reader accepts.
const std::string HugeName =
    "<!--template:" + std::string(11'000'000, 'a') + "-->"; // NOLINT(bugprone-string-constructor)

#ifdef _WIN32
// image with package as its resource VELDATA, written as velmora-pack writes
// an app: head, package, tail, then the header over the head.
std::string WithPackageResource(const std::string &image, const std::string &package) {
  const velmora::TPeResourceAppender appender(std::as_bytes(std::span(image.data(), image.size())), "VELDATA");
  std::string out;
  const auto write = [&](std::span<const std::byte> b) {
    out.append(reinterpret_cast<const char *>(b.data()), b.size());
  };
  appender.WriteHead(write);
  out += package;
  appender.WriteTail(package.size(), write);
  const std::vector<std::byte> header = appender.Header(package.size());
  std::memcpy(out.data(), header.data(), std::min(header.size(), out.size()));
  return out;
}
#endif

struct TGetCase {
  std::string Args; // {Z} the package ZIP, {A} the app
  int Exit;
  std::string Out;
  std::string ErrHas; // "": standard error stays empty
};

TEST(PackGet, AnswersAsTheRuntime) {
  if (std::string_view(velmora::testing::PackExe()).empty()) {
    GTEST_SKIP() << "velmora-pack is not built for this system yet";
  }
  TTempDir dir;
  const std::string zip = dir / "site.zip";
  WriteFileBytes(zip, velmora::testing::MakeTestZip({
                          PackedEntry("vel-config", "[Velmora]\r\nRootDirName=site\r\nAppTitle=Demo\r\n"),
                          PackedEntry("site/index.html", Page),
                          PackedEntry("site/parts/head.html", "<h1>\x80\xFF</h1>"),
                          PackedEntry("site/logo.png", Png),
                          PackedEntry("site/huge.html", HugeName),
                      }));
  const std::string app = dir / "app";
#ifdef _WIN32
  // A Windows program that carries the package as its resource VELDATA.
  WriteFileBytes(app, WithPackageResource(velmora::testing::ReadFileBytes(velmora::testing::PeStubExe()),
                                          velmora::testing::ReadFileBytes(zip)));
#else
  ASSERT_EQ(RunCommand("cp /bin/true '" + app + "' && objcopy --add-section .rsrc.RCDATA.VELDATA='" + zip +
                       "' --set-section-flags .rsrc.RCDATA.VELDATA=noload,readonly '" + app + "'")
                .ExitCode,
            0);
#endif

  const std::vector<TGetCase> cases = {
      {"{Z} vel://site/index.html", 0, Expanded, ""},
      {"{A} VEL://site/index.html?x=1#top", 0, Expanded, ""},
      {"{Z} vel:site/index.html", 0, Expanded, ""},
      {"{Z} vel://site/logo.png", 0, Png, ""},
      {"{Z} vel://site/missing.html", 2, "", "no answer for vel://site/missing.html"},
      {"{Z} 'vel://site/100%.html'", 2, "", "no answer"},
      {"{A} vel://site/huge.html", 0, HugeName,
       "velmora-pack get: File \"site/huge.html\" can't be read. Error message: match limit exceeded.\n"},
      {"{Z}", 64, "", "missing argument"},
  };
  for (const TGetCase &c : cases) {
    std::string args = c.Args;
    for (const auto &[mark, path] : {std::pair<std::string, std::string>{"{Z}", zip}, {"{A}", app}}) {
      if (const auto at = args.find(mark); at != std::string::npos) {
        args.replace(at, mark.size(), "'" + path + "'");
      }
    }
#ifdef _WIN32
    // The command interpreter's quotes.
    std::replace(args.begin(), args.end(), '\'', '"');
#endif
    const auto result = RunCommand(std::string(velmora::testing::PackExe()) + " get " + args);
    EXPECT_EQ(result.ExitCode, c.Exit) << c.Args << "\n" << result.Err;
    EXPECT_TRUE(result.Out == c.Out) << c.Args << ": " << result.Out.size() << " bytes";
    if (c.ErrHas.empty()) {
      EXPECT_EQ(result.Err, "") << c.Args;
    } else {
      EXPECT_NE(result.Err.find(c.ErrHas), std::string::npos) << c.Args << ": " << result.Err;
    }
  }
}

} // namespace
