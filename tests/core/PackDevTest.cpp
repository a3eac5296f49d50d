// velmora-pack new and the checks of velmora-pack run that come before any
// window; the folder site that development mode serves, read as a package is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "site/FolderSite.h"
#include "site/PasswordCheck.h"
#include "site/SiteExclusions.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"
#include "util/Stream.h"

using velmora::testing::ReadFileBytes;
using velmora::testing::RunCommand;
using velmora::testing::ShellQuote;
using velmora::testing::TTempDir;

namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a caller can write a nested path such as
// "web/Docs/Guide.html" into a fresh temporary folder; the shared helper then writes the bytes.
void WriteFileBytes(const std::string &path, const std::string &content) {
  fs::create_directories(fs::path(path).parent_path());
  velmora::testing::WriteFileBytes(path, content);
}

// Builds a command line for the velmora-pack executable with its path quoted for the shell; args
// is appended as given, so callers quote their own paths.
std::string Pack(const std::string &args) {
  return ShellQuote(velmora::testing::PackExe()) + " " + args;
}

// The runtime that apps are built from. Windows has none yet: the stub
// program of the resource tests stands in for one there.
#ifdef _WIN32
const char *const BuildRuntime = velmora::testing::PeStubExe();
#else
// Off Windows the site check program is the runtime that build copies into each app.
const char *const BuildRuntime = velmora::testing::SiteCheckExe();
#endif
// --strict makes every warning of build an error. A Windows runtime carries no
// package password check yet, which build warns about, so there the rows
// read the warnings instead of the exit code.
#ifdef _WIN32
constexpr bool Strict = false;
#else
// With Strict true, build rows compare exit codes; with it false, as on Windows, they read
// standard error instead.
constexpr bool Strict = true;
#endif
// Returns the option with its leading space, or an empty string, so it can be concatenated
// straight onto a command.
std::string StrictOption() {
  return Strict ? " --strict" : "";
}

// Scaffolds a project with new, builds it, then reads back the app's configuration and start page,
// so the generated files are shown to fit together.
TEST(PackNew, WritesASiteThatBuildsIntoAnAppWhoseStartPageIsThere) {
  const TTempDir dir;
  const std::string project = dir / "project";
  const auto made = RunCommand(Pack("new " + ShellQuote(project)));
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  // new's standard output must mention the run command.
  EXPECT_NE(made.Out.find("velmora-pack run"), std::string::npos) << made.Out;
  // new must write these four files: three for the site and the configuration.
  for (const char *file : {"site/index.html", "site/style.css", "site/app.js", "velmora.ini"}) {
    EXPECT_TRUE(fs::is_regular_file(project + "/" + file)) << file;
  }
  // The build takes the generated site folder and configuration; --devtools is expected to show up
  // as a DevTools line in config's output.
  const auto built = RunCommand(Pack("build " + ShellQuote(project + "/site") + " --config " +
                                     ShellQuote(project + "/velmora.ini") + " -o " + ShellQuote(dir / "app") +
                                     " --runtime " + ShellQuote(BuildRuntime) + StrictOption() + " --devtools"));
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  const auto config = RunCommand(Pack("config " + ShellQuote(dir / "app")));
  ASSERT_EQ(config.ExitCode, 0) << config.Err;
  // Each string must appear somewhere in config's output: the key, the title new wrote, the start
  // page path and the devtools setting.
  for (const char *line : {"AppTitle", "My app", "site/index.html", "DevTools"}) {
    EXPECT_NE(config.Out.find(line), std::string::npos) << line << "\n" << config.Out;
  }
  // cat prints one packaged entry; the start page must load app.js, tying the generated site files
  // together.
  const auto page = RunCommand(Pack("cat " + ShellQuote(dir / "app") + " site/index.html"));
  EXPECT_EQ(page.ExitCode, 0) << page.Err;
  EXPECT_NE(page.Out.find("<script src=\"app.js\">"), std::string::npos) << page.Out;
}

// new must refuse a folder that already holds files and a path that is a file, and accept an
// existing empty folder.
TEST(PackNew, RefusesAFolderThatIsNotEmptyAndAFile) {
  const TTempDir dir;
  WriteFileBytes(dir / "full/keep.txt", "mine");
  WriteFileBytes(dir / "file", "a file");
  fs::create_directories(dir / "empty");
  struct TRow {
    std::string Target;
    int Exit;
    std::string ErrHas;
  };
  // An empty ErrHas matches any standard error, since find("") returns 0.
  const std::vector<TRow> rows{
      {"full", 1, "not empty"},
      {"file", 1, "not a folder"},
      {"empty", 0, ""},
  };
  for (const TRow &row : rows) {
    SCOPED_TRACE(row.Target);
    const auto r = RunCommand(Pack("new " + ShellQuote(dir / row.Target)));
    EXPECT_EQ(r.ExitCode, row.Exit) << r.Err;
    EXPECT_NE(r.Err.find(row.ErrHas), std::string::npos) << r.Err;
  }
  // The refusal leaves the existing file untouched and writes no site folder beside it.
  EXPECT_EQ(ReadFileBytes(dir / "full/keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(dir / "full/site"));
}

// Each row is a run invocation that must fail before any window opens: exit code 64 for usage
// errors, 1 for bad inputs.
TEST(PackRun, RefusesWhatItCannotShow) {
#ifdef _WIN32
  GTEST_SKIP() << "run starts the runtime, which Windows does not have yet";
#endif
  const TTempDir dir;
  WriteFileBytes(dir / "site/index.html", "<p>x</p>");
  WriteFileBytes(dir / "file", "x");
  // The app is built only so a row can pass it as --runtime and be told that it is an app.
  const auto built = RunCommand(Pack("build " + ShellQuote(dir / "site") + " -o " + ShellQuote(dir / "app") +
                                     " --runtime " + ShellQuote(velmora::testing::SiteCheckExe())));
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  struct TRow {
    std::string Args;
    int Exit;
    std::string ErrHas;
  };
  // --root takes a single folder name, so "a/b" is refused; an empty --exclude value is a usage
  // error.
  const std::vector<TRow> rows{
      {"run", 64, "missing argument"},
      {"run {D}/nowhere", 1, "no such folder"},
      {"run {D}/file", 1, "not a folder"},
      {"run {D}/site --runtime {D}/app", 1, "is an app"},
      {"run {D}/site --runtime {D}/file", 1, "runtime"},
      {"run {D}/site --set NoEquals", 64, "KEY=VALUE"},
      {"run {D}/site --root a/b", 1, "single folder name"},
      {"run {D}/site --exclude=", 64, "--exclude needs a pattern"},
      {"run {D}/site --bogus", 64, "unknown option"},
  };
  for (const TRow &row : rows) {
    std::string args = row.Args;
    // Replaces every {D} mark, not only the first, with the temporary folder path.
    for (std::size_t at; (at = args.find("{D}")) != std::string::npos;) {
      args.replace(at, 3, dir.Path());
    }
    SCOPED_TRACE(args);
    const auto r = RunCommand(Pack(args));
    EXPECT_EQ(r.ExitCode, row.Exit) << r.Err;
    EXPECT_NE(r.Err.find(row.ErrHas), std::string::npos) << r.Err;
  }
}

// Checks how build resolves AppIcon: relative to the site folder, matched without regard to letter
// case, and limited to PNG or SVG.
TEST(PackBuild, AppIconMustBeAPackagedPicture) {
  const TTempDir dir;
  WriteFileBytes(dir / "web/index.html", "<p>x</p>");
  WriteFileBytes(dir / "web/img/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  struct TRow {
    std::string Set;
    int Exit;
    std::string ErrHas;
  };
  // The missing row shows the lookup: the value is joined to the site folder name, so
  // "missing.png" is sought as entry "web/missing.png", and a value already starting with "web/"
  // is not found.
  const std::vector<TRow> rows{
      {"AppIcon=img/icon.svg", 0, ""},
      {"AppIcon=img/ICON.SVG", 0, ""}, // found as the app finds it
      {"AppIcon=missing.png", 1, "AppIcon 'missing.png' is not in the package (no entry 'web/missing.png')"},
      {"AppIcon=web/img/icon.svg", 1, "AppIcon 'web/img/icon.svg' is not in the package"},
      {"AppIcon=index.html", 1, "neither a PNG (.png) nor an SVG (.svg) picture"},
  };
  for (const TRow &row : rows) {
    SCOPED_TRACE(row.Set);
    const auto r =
        RunCommand(Pack("build " + ShellQuote(dir / "web") + " -o " + ShellQuote(dir / "app") + " --runtime " +
                        ShellQuote(BuildRuntime) + StrictOption() + " --set " + ShellQuote(row.Set)));
    // With --strict a bad icon fails the build; without it the build succeeds and an AppIcon
    // warning appears on standard error exactly when the row expects failure.
    if (Strict) {
      EXPECT_EQ(r.ExitCode, row.Exit) << r.Err;
    } else {
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(r.Err.find("AppIcon") != std::string::npos, row.Exit != 0) << r.Err;
    }
    EXPECT_NE(r.Err.find(row.ErrHas), std::string::npos) << r.Err;
  }
}

// ---- the folder site ----------------------------------------------------------

std::string Extract(const velmora::TExeHtmlSite &site, const std::string &name) {
  // Extracts one entry into memory and returns its bytes as a string; the rows for names that are
  // not served expect an empty string from it.
  velmora::TMemoryStream stream;
  site.ZipFile().ExtractToStream(name, &stream);
  const auto bytes = stream.Memory();
  return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// A TFolderSite presents the folder as a package whose root is "site" and whose vel-config is the
// given text, and the wrapping site must answer names as a built package would.
TEST(FolderSite, AnswersAsThePackageBuiltFromTheFolderWould) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder of a case-insensitive file system lists names that differ only in case once; "
                  "the folder source does not yet match the package's order there";
#endif
  const TTempDir dir;
  WriteFileBytes(dir / "web/index.html", "index");
  WriteFileBytes(dir / "web/Docs/Guide.html", "guide");
  WriteFileBytes(dir / "web/.git/config", "hidden");
  WriteFileBytes(dir / "web/.env", "secret");
  WriteFileBytes(dir / "web/node_modules/x.js", "tool");
  fs::create_directories(dir / "web/empty");
  const velmora::TExeHtmlSite site(
      std::make_shared<velmora::TFolderSite>(dir / "web", "site", "[Velmora]\r\nAppTitle=From folder\r\n"));
  // The configuration text handed to the folder site is what the site reads as its ini file.
  EXPECT_EQ(site.IniFile().ReadString("Velmora", "AppTitle", ""), "From folder");

  struct TRow {
    std::string Name;
    bool Found;
    std::string Content;
  };
  // Rows cover lookup without regard to case, entries a build leaves out (hidden files and
  // node_modules), folders, names outside the root, and malformed paths with "..", doubled slashes
  // or backslashes, none of which may be found.
  const std::vector<TRow> rows{
      {"site/index.html", true, "index"},
      {"SITE/INDEX.HTML", true, "index"}, // letter case aside, as in a package
      {"site/docs/guide.html", true, "guide"},
      {"vel-config", true, "[Velmora]\r\nAppTitle=From folder\r\n"},
      {"site/.git/config", false, ""}, // left out of a build: not served
      {"site/.env", false, ""},
      {"site/node_modules/x.js", false, ""},
      {"site/empty", false, ""}, // folders are no entries
      {"site/missing.html", false, ""},
      {"other/index.html", false, ""}, // only the root folder holds the site
      {"index.html", false, ""},
      {"site/../web/index.html", false, ""},
      {"site//index.html", false, ""},
      {"site/docs\\guide.html", false, ""},
  };
  std::vector<int> indexes;
  for (const TRow &row : rows) {
    SCOPED_TRACE(row.Name);
    // FindFile gives a negative index for a name that is not served; Extract must agree with it on
    // every row.
    const int index = site.ZipFile().FindFile(row.Name);
    EXPECT_EQ(index >= 0, row.Found);
    EXPECT_EQ(Extract(site, row.Name), row.Content);
    if (index >= 0) {
      indexes.push_back(index);
    }
  }
  // One entry, one index: the configuration's differs from every page's.
  EXPECT_EQ(site.ZipFile().FindFile("site/index.html"), site.ZipFile().FindFile("Site/Index.html"));
  // The configuration is an entry of its own, and distinct pages get distinct indexes.
  EXPECT_NE(site.ZipFile().FindFile("site/index.html"), site.ZipFile().FindFile("vel-config"));
  EXPECT_NE(site.ZipFile().FindFile("site/index.html"), site.ZipFile().FindFile("site/docs/guide.html"));

  // An edit is served at once.
  WriteFileBytes(dir / "web/index.html", "edited");
  // The folder site reads files when asked, so a write made after the site was created shows in
  // the next extraction without a rebuild.
  EXPECT_EQ(Extract(site, "site/index.html"), "edited");
}

// What velmora-pack run serves with build's rules (--exclude, --include-hidden)
// is what build packs with them: every file of the folder is in both or in
// neither.
TEST(FolderSite, ServesWhatABuildWithTheSameRulesPacks) {
#ifdef _WIN32
  GTEST_SKIP() << "the tool tests that start velmora-pack through the command interpreter do not run under Wine";
#endif
  const TTempDir dir;
  // Each file holds its own relative path as content; the set mixes hidden files and folders,
  // node_modules both as a folder and as a plain file name, and names that differ from a pattern
  // only by case or suffix.
  for (const char *file : {"index.html", "notes.md", "drafts/a.html", "Drafts2/keep.html", "docs/x.pdf",
                           "docs/sub/y.pdf", "docs/guide.html", "src/app.js", "src/app.js.map", ".env", ".git/config",
                           "node_modules/x.js", "lib/node_modules", "img/.thumbs/t.png"}) {
    WriteFileBytes(dir / ("web/" + std::string(file)), file);
  }
  struct TRow {
    std::vector<std::string> Patterns;
    bool IncludeHidden;
    std::vector<std::string> LeftOut; // a sample of what neither holds
    std::vector<std::string> Kept;    // and of what both hold
  };
  // Row one uses only the default rules: hidden entries and node_modules folders are left out, but
  // a file named node_modules is kept. Row two shows a trailing slash matching a folder, a
  // wildcard on file names and a leading slash anchoring at the site root, while "Drafts2" stays.
  // Row three drops PDFs only directly inside docs, and --include-hidden brings back .env and
  // node_modules while "[.]git/" still drops .git.
  const std::vector<TRow> rows{
      {{}, false, {".env", ".git/config", "node_modules/x.js", "img/.thumbs/t.png"}, {"lib/node_modules", "notes.md"}},
      {{"drafts/", "*.map", "/notes.md"},
       false,
       {"drafts/a.html", "src/app.js.map", "notes.md", ".env"},
       {"Drafts2/keep.html", "src/app.js"}},
      {{"docs/*.pdf", "[.]git/"}, true, {"docs/x.pdf", ".git/config"}, {"docs/sub/y.pdf", ".env", "node_modules/x.js"}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TRow &row = rows[i];
    SCOPED_TRACE(i);
    // Each row builds its own app, so rows never read each other's output.
    const std::string app = dir / ("app" + std::to_string(i));
    std::string options;
    for (const std::string &pattern : row.Patterns) {
      options += " --exclude " + ShellQuote(pattern);
    }
    options += row.IncludeHidden ? " --include-hidden" : "";
    const auto built =
        RunCommand(Pack("build " + ShellQuote(dir / "web") + " -o " + ShellQuote(app) + " --root site --runtime " +
                        ShellQuote(velmora::testing::SiteCheckExe()) + options));
    ASSERT_EQ(built.ExitCode, 0) << built.Err;
    const auto listed = RunCommand(Pack("list " + ShellQuote(app)));
    ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
    // list prints one entry name per line; requiring the trailing newline keeps "src/app.js" from
    // matching inside "src/app.js.map".
    const auto packed = [&](const std::string &relative) {
      return listed.Out.find("site/" + relative + "\n") != std::string::npos;
    };
    // The same patterns and hidden flag go into TSiteExclusions, so the folder site applies the
    // rules build was given.
    velmora::TSiteExclusions exclusions;
    exclusions.Patterns = row.Patterns;
    exclusions.IncludeHidden = row.IncludeHidden;
    const velmora::TExeHtmlSite site(std::make_shared<velmora::TFolderSite>(dir / "web", "site", "", exclusions));
    const auto served = [&](const std::string &relative) { return site.ZipFile().FindFile("site/" + relative) >= 0; };
    // Walks every regular file of the folder and requires served and packed to agree on each; the
    // row's samples then keep the comparison from passing with both sides empty.
    for (const auto &entry : fs::recursive_directory_iterator(dir / "web")) {
      if (entry.is_regular_file()) {
        const std::string relative = fs::relative(entry.path(), dir / "web").generic_string();
        EXPECT_EQ(served(relative), packed(relative)) << relative << " in\n" << listed.Out;
      }
    }
    for (const std::string &relative : row.LeftOut) {
      EXPECT_FALSE(served(relative)) << relative;
    }
    for (const std::string &relative : row.Kept) {
      EXPECT_TRUE(served(relative)) << relative;
    }
  }
}

// Apps are made from a stripped copy of the runtime; --no-strip keeps its
// symbols, and a machine without strip gets a warning (an error with
// --strict) and an app that still works.
TEST(PackBuild, AppsCarryAStrippedRuntimeUnlessToldToKeepItsSymbols) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows runtimes are not stripped by velmora-pack";
#endif
  // has reads a whole file and asks whether its ELF image holds a section of that name.
  const auto has = [](const std::string &path, std::string_view section) {
    const std::string bytes = ReadFileBytes(path);
    return velmora::FindElfSection(std::as_bytes(std::span(bytes.data(), bytes.size())), section).has_value();
  };
  const auto symbols = [&](const std::string &path) { return has(path, ".symtab"); };
  // Without .symtab in the runtime there is nothing for strip to remove, so the rows could not
  // tell a stripped app from an unstripped one.
  if (!symbols(velmora::testing::SiteCheckExe())) {
    GTEST_SKIP() << "the runtime of this build carries no symbols";
  }
  const TTempDir dir;
  WriteFileBytes(dir / "site/index.html", "<p>x</p>");
  struct TRow {
    std::string Prefix; // before the command: the environment
    std::string Options;
    int Exit;
    bool Symbols;
    std::string ErrHas;
  };
  // The default strips; --no-strip keeps symbols; with PATH pointing nowhere strip cannot start,
  // so build warns and packs an unstripped copy; adding --strict turns that warning into exit 1
  // with no app written.
  const std::vector<TRow> rows{
      {"", "", 0, false, ""},
      {"", " --no-strip", 0, true, ""},
      {"PATH=/nowhere ", "", 0, true, "cannot start strip"},
      {"PATH=/nowhere ", " --strict", 1, false, "--strict"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TRow &row = rows[i];
    SCOPED_TRACE(row.Prefix + row.Options);
    const std::string app = dir / ("app" + std::to_string(i));
    // Prefix is a shell environment assignment placed before the command, so it holds only for
    // that velmora-pack process.
    const auto built =
        RunCommand(row.Prefix + Pack("build " + ShellQuote(dir / "site") + " -o " + ShellQuote(app) + " --runtime " +
                                     ShellQuote(velmora::testing::SiteCheckExe()) + row.Options));
    EXPECT_EQ(built.ExitCode, row.Exit) << built.Err;
    EXPECT_NE(built.Err.find(row.ErrHas), std::string::npos) << built.Err;
    if (row.Exit != 0) {
      EXPECT_FALSE(fs::exists(app));
      continue;
    }
    EXPECT_EQ(symbols(app), row.Symbols);
    if (!row.Symbols) {
      // A stripped app, package included, must still be smaller than the unstripped runtime.
      EXPECT_LT(fs::file_size(app), fs::file_size(velmora::testing::SiteCheckExe()));
    }
    // The package and the runtime's password check came through.
    const auto listed = RunCommand(Pack("list " + ShellQuote(app)));
    EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
    EXPECT_NE(listed.Out.find("site/index.html\n"), std::string::npos) << listed.Out;
    // Stripping must keep the password check section: the app has it exactly when the runtime has
    // it.
    EXPECT_EQ(has(app, velmora::PasswordCheckSectionName),
              has(velmora::testing::SiteCheckExe(), velmora::PasswordCheckSectionName));
  }
}

// ---- deb ------------------------------------------------------------------------

#ifndef _WIN32
TEST(PackDeb, APackageOfTheAppWithItsDesktopEntryIconAndComputedDependencies) {
  // The test needs dpkg-shlibdeps, which computes library dependencies, and skips where it is
  // absent.
  if (RunCommand("command -v dpkg-shlibdeps >/dev/null").ExitCode != 0) {
    GTEST_SKIP() << "dpkg-dev is not installed";
  }
  const TTempDir dir;
  WriteFileBytes(dir / "web/index.html", "<p>x</p>");
  WriteFileBytes(dir / "web/img/icon.svg",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\"><rect width=\"48\" "
                 "height=\"48\" fill=\"teal\"/></svg>");
  // The output name "My App", with a space and capitals, appears below as the package and
  // executable name "my-app".
  const auto built = RunCommand(Pack("build " + ShellQuote(dir / "web") + " -o " + ShellQuote(dir / "My App") +
                                     " --runtime " + ShellQuote(velmora::testing::SiteCheckExe()) +
                                     " --set 'AppTitle=My Fine App' --set AppIcon=img/icon.svg"));
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  const std::string deb = dir / "out.deb";
  // --version and --maintainer supply control fields; -o names the .deb file.
  const auto made = RunCommand(Pack("deb " + ShellQuote(dir / "My App") + " --version 1.2 --maintainer " +
                                    ShellQuote("Ann Author <ann@example.org>") + " -o " + ShellQuote(deb)));
  ASSERT_EQ(made.ExitCode, 0) << made.Err;

  // The control fields; the dependencies are the packages of the libraries
  // the executable needs, each once.
  const auto info = RunCommand("dpkg-deb --info " + ShellQuote(deb));
  ASSERT_EQ(info.ExitCode, 0) << info.Err;
  // Each field is matched with its leading space, as dpkg-deb --info indents control fields, and
  // with its trailing newline where the whole value is fixed; Architecture is checked only for
  // presence.
  for (const char *field :
       {" Package: my-app\n", " Version: 1.2\n", " Maintainer: Ann Author <ann@example.org>\n",
        " Description: desktop app: My Fine App\n", " Architecture: ", " Recommends: librsvg2-common\n"}) {
    EXPECT_NE(info.Out.find(field), std::string::npos) << field << "\n" << info.Out;
  }
  // dpkg knows a library by the path its package installed it under: on a
  // merged /usr system that is either the linker cache's /lib path or the
  // /usr/lib one it resolves to, depending on the Debian release.
  const auto needed = RunCommand("objdump -p " + ShellQuote(dir / "My App") +
                                 " | awk '/NEEDED/ {print $2}' | while read l; do p=$(ldconfig -p | awk -v "
                                 "l=$l '$1 == l {print $NF; exit}'); { dpkg -S \"$p\" || dpkg -S \"$(readlink -f "
                                 "\"$p\")\"; } 2>/dev/null | head -1 | cut -d: -f1; done | sort -u");
  ASSERT_EQ(needed.ExitCode, 0);
  ASSERT_FALSE(needed.Out.empty());
  const std::size_t dependsAt = info.Out.find(" Depends: ");
  ASSERT_NE(dependsAt, std::string::npos) << info.Out;
  // A comma is appended so every package in the Depends line, the last one included, is followed
  // by a space or a comma.
  const std::string depends = info.Out.substr(dependsAt, info.Out.find('\n', dependsAt) - dependsAt) + ",";
  std::size_t packages = 0;
  // Walks needed.Out one line at a time; a package must appear with a space before it and a space
  // or comma after it, so "libc6" never matches inside a longer name such as "libc6-dev".
  for (std::size_t at = 0, end; (end = needed.Out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string package = needed.Out.substr(at, end - at);
    EXPECT_TRUE(depends.find(" " + package + " ") != std::string::npos ||
                depends.find(" " + package + ",") != std::string::npos)
        << package << " in" << depends;
    ++packages;
  }
  // No more packages than libraries.
  const auto libraries = RunCommand("objdump -p " + ShellQuote(dir / "My App") + " | grep -c NEEDED");
  // Counting commas counts packages, thanks to the appended comma: " Depends: libc6, libgtk-3-0,"
  // has two. That count may not exceed the number of NEEDED lines.
  EXPECT_LE(static_cast<std::size_t>(std::count(depends.begin(), depends.end(), ',')),
            static_cast<std::size_t>(std::stoul(libraries.Out)))
      << depends;
  EXPECT_GT(packages, 0U);

  // The files.
  const auto contents = RunCommand("dpkg-deb --contents " + ShellQuote(deb));
  ASSERT_EQ(contents.ExitCode, 0);
  for (const char *file : {" ./usr/bin/my-app\n", " ./usr/share/applications/my-app.desktop\n",
                           " ./usr/share/icons/hicolor/scalable/apps/my-app.svg\n",
                           " ./usr/share/doc/my-app/copyright\n", " ./usr/share/doc/my-app/changelog.gz\n"}) {
    EXPECT_NE(contents.Out.find(file), std::string::npos) << file << "\n" << contents.Out;
  }
  // At least one entry must be executable by all and owned by root.
  EXPECT_NE(contents.Out.find("-rwxr-xr-x root/root"), std::string::npos) << contents.Out;

  // The desktop entry: its title and icon, and the executable's name as the
  // window class.
  const auto entry =
      RunCommand("dpkg-deb --fsys-tarfile " + ShellQuote(deb) + " | tar -xO ./usr/share/applications/my-app.desktop");
  // The desktop entry is streamed out of the package's file tree to standard output without
  // unpacking it to disk.
  ASSERT_EQ(entry.ExitCode, 0);
  for (const char *line : {"[Desktop Entry]\n", "Type=Application\n", "Name=My Fine App\n", "Exec=my-app",
                           "Icon=my-app\n", "StartupWMClass=my-app\n"}) {
    EXPECT_NE(entry.Out.find(line), std::string::npos) << line << "\n" << entry.Out;
  }

  // lintian is optional; when present, no output line may start with "E: ". The two checks cover
  // the first line and every later one.
  if (RunCommand("command -v lintian >/dev/null").ExitCode == 0) {
    const auto lint = RunCommand("lintian --no-tag-display-limit " + ShellQuote(deb) + " 2>&1");
    EXPECT_EQ(lint.Out.find("\nE: "), std::string::npos) << lint.Out;
    EXPECT_FALSE(lint.Out.starts_with("E: ")) << lint.Out;
  }
}

// Every row must fail before a .deb is written: usage errors give 64, inputs that are not apps or
// whose icon is missing give 1.
TEST(PackDeb, RefusesWhatCannotBePackaged) {
  const TTempDir dir;
  WriteFileBytes(dir / "web/index.html", "<p>x</p>");
  WriteFileBytes(dir / "plain", "not an app");
  // The app is built with an icon that is not in the package; this build must still succeed, so
  // that only deb refuses it.
  const auto built =
      RunCommand(Pack("build " + ShellQuote(dir / "web") + " -o " + ShellQuote(dir / "app") + " --runtime " +
                      ShellQuote(velmora::testing::SiteCheckExe()) + " --set AppIcon=missing.png"));
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  struct TRow {
    std::string Args;
    int Exit;
    std::string ErrHas;
  };
  const std::vector<TRow> rows{
      {"deb {D}/app --name X", 64, "package name 'X'"},
      {"deb {D}/app --name my_app", 64, "may hold only"},
      {"deb {D}/app --version v1", 64, "version 'v1'"},
      {"deb {D}/app --maintainer nobody", 64, "Name <address>"},
      {"deb {D}/app", 64, "give --maintainer"},
      {"deb {D}/plain --maintainer 'A <a@example.org>'", 1, "not an app"},
      {"deb {D}/app --maintainer 'A <a@example.org>' -o {D}/x.deb", 1, "AppIcon names 'web/missing.png'"},
  };
  for (const TRow &row : rows) {
    std::string args = row.Args;
    for (std::size_t at; (at = args.find("{D}")) != std::string::npos;) {
      args.replace(at, 3, dir.Path());
    }
    SCOPED_TRACE(args);
    // DEBEMAIL is unset for each run, so the caller's environment cannot change the row that
    // expects a missing maintainer.
    const auto r = RunCommand("env -u DEBEMAIL " + Pack(args));
    EXPECT_EQ(r.ExitCode, row.Exit) << r.Err;
    EXPECT_NE(r.Err.find(row.ErrHas), std::string::npos) << r.Err;
  }
  // The last row named x.deb; its failure must leave no file behind.
  EXPECT_FALSE(fs::exists(dir / "x.deb"));
}
#endif

} // namespace
