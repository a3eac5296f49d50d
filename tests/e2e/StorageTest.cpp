// Where apps keep their web data: apps made with velmora-pack, run one after
// the other against one user's data and cache folders.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2eHarness.h"
#include "support/LoopbackHttpServer.h"

namespace velmora::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;

// The page that ends the app once it has loaded.
void AddClosingPage(TApp &app) {
  app.AddSiteFile("found.html", "<!doctype html><html><body><script>addEventListener('load', function () {"
                                "setTimeout(function () { window.close(); }, 100); });</script></body></html>");
}

// The start page reports the marks that an earlier run left in local storage
// and in a cookie, as "storage,cookie" (through the URL it goes to, which the
// trace shows), leaves its own, and the next page ends the app once it has
// loaded.
void AddMarkingSite(TApp &app, const std::string &mark) {
  app.AddSiteFile("index.html", "<!doctype html><html><body><script>"
                                "var found = localStorage.getItem('mark') || 'none';"
                                "var cookie = /(?:^|; )mark=([^;]*)/.exec(document.cookie);"
                                "found += ',' + (cookie ? cookie[1] : 'none');"
                                "localStorage.setItem('mark', '" +
                                    mark +
                                    "');"
                                    "document.cookie = 'mark=" +
                                    mark +
                                    "; max-age=86400';"
                                    "location.replace('vel://site/found.html?' + found);"
                                    "</script></body></html>");
  AddClosingPage(app);
}

// %XX escapes decoded.
std::string PercentDecoded(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

class Storage : public ::testing::Test {
protected:
  // Runs the app file at path until it ends by itself: the mark its page
  // found ("" when it never said).
  std::string RunOnce(const std::string &path, const std::string &workDir) {
    return RunUntil(path, workDir, "vel://site/found.html?", false);
  }

  // Runs the app file at path until its main window loads a page whose URL
  // begins with found: the rest of that URL ("" when none came). With
  // terminate the app is then ended as the system ends it (SIGTERM);
  // otherwise it ends by itself.
  std::string RunUntil(const std::string &path, const std::string &workDir, const std::string &found, bool terminate) {
    const std::string log = (Home / ("run" + std::to_string(++FRuns) + ".txt")).string();
    const std::string prefix = "velmora-trace: loaded " + found;
    const auto report = [&]() -> std::optional<std::string> {
      std::istringstream lines(ReadFileBytes(log));
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) {
          return line.substr(prefix.size());
        }
      }
      return std::nullopt;
    };
    {
      TProcess process({path}, Environment(), log, workDir);
      if (terminate) {
        EXPECT_TRUE(WaitUntil([&] { return report().has_value(); })) << ReadFileBytes(log);
        process.Signal(SIGTERM);
      }
      EXPECT_EQ(process.WaitExit(), 0) << ReadFileBytes(log);
    }
    if (const std::optional<std::string> text = report()) {
      return *text;
    }
    ADD_FAILURE() << "the page reported nothing: " << ReadFileBytes(log);
    return "";
  }
  // The environment of an app's run: the data and cache folders of this
  // test's user.
  [[nodiscard]] std::vector<std::string> Environment() const {
    return EnvironmentWith({"HOME=" + Home.string(), "XDG_DATA_HOME=" + Data().string(),
                            "XDG_CACHE_HOME=" + Cache().string(), "XDG_CONFIG_HOME=" + (Home / "config").string(),
                            "TMPDIR=" + (Home / "tmp").string(), "VELMORA_TRACE=1",
                            "DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"});
  }
  [[nodiscard]] fs::path Data() const { return Home / "data"; }
  [[nodiscard]] fs::path Cache() const { return Home / "cache"; }

  testing::TTempDir HomeDir;
  fs::path Home = fs::path(HomeDir.Path());

private:
  int FRuns = 0;
};

// Two apps of the same file name and root folder, told apart by their AppId
// only; the first is renamed between its runs.
TEST_F(Storage, KeptPerAppIdWhateverTheFileIsCalled) {
  fs::create_directories(Home / "tmp");
  TApp first;
  AddMarkingSite(first, "first");
  first.Build("AppId=app.one-1\n");
  TApp second;
  AddMarkingSite(second, "second");
  second.Build("AppId=app_two\n");

  EXPECT_EQ(RunOnce(first.Executable(), first.ProgramDir()), "none,none");
  const std::string renamed = first.ProgramDir() + "/renamed-app";
  fs::rename(first.Executable(), renamed);
  EXPECT_EQ(RunOnce(renamed, first.ProgramDir()), "first,first");
  EXPECT_EQ(RunOnce(second.Executable(), second.ProgramDir()), "none,none");
  EXPECT_EQ(RunOnce(second.Executable(), second.ProgramDir()), "second,second");
  EXPECT_EQ(RunOnce(renamed, first.ProgramDir()), "first,first");

  // Each in folders of its own; nothing in the place named after the file.
  // The package's cookies are the owner's alone.
  for (const char *id : {"app.one-1", "app_two"}) {
    EXPECT_TRUE(fs::is_directory(Data() / "velmora" / id / "localstorage")) << id;
    EXPECT_TRUE(fs::is_directory(Cache() / "velmora" / id)) << id;
    EXPECT_EQ(fs::status(Data() / "velmora" / id / "cookies").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << id;
  }
  EXPECT_FALSE(fs::exists(Data() / "app"));
  EXPECT_FALSE(fs::exists(Data() / "renamed-app"));
}

// An app without an AppId keeps the place named after its file, as apps
// always did; rebuilt with one, it takes its data along.
TEST_F(Storage, AnAppGivenAnAppIdKeepsItsEarlierData) {
  fs::create_directories(Home / "tmp");
  TApp app;
  AddMarkingSite(app, "earlier");
  app.Build("AppId=\n"); // none in force: an empty one names no folder
  EXPECT_EQ(RunOnce(app.Executable(), app.ProgramDir()), "none,none");
  EXPECT_TRUE(fs::is_directory(Data() / "app" / "localstorage"));
  EXPECT_TRUE(fs::is_regular_file(Data() / "app" / "cookies"));
  EXPECT_FALSE(fs::exists(Data() / "velmora"));

  AddMarkingSite(app, "later");
  app.Build("AppId=given\n");
  EXPECT_EQ(RunOnce(app.Executable(), app.ProgramDir()), "earlier,earlier");
  EXPECT_EQ(RunOnce(app.Executable(), app.ProgramDir()), "later,later");
  EXPECT_TRUE(fs::is_directory(Data() / "velmora/given/localstorage"));
  // The earlier place is left as it was for whoever else reads it.
  EXPECT_TRUE(fs::is_directory(Data() / "app" / "localstorage"));
}

// The package's pages set cookies of the session, lasting ones, one for a
// folder, and one they delete again; between two runs only the lasting ones
// are kept. A request for another host's cookies is refused.
TEST_F(Storage, PackagedPagesKeepTheirCookies) {
  fs::create_directories(Home / "tmp");
  TApp app;
  app.AddSiteFile("index.html",
                  "<!doctype html><html><body><script>"
                  "var before = document.cookie;"
                  "document.cookie = 'session=1';"
                  "document.cookie = 'kept=1; max-age=3600';"
                  "document.cookie = 'scoped=1; max-age=3600; path=/docs';"
                  "document.cookie = 'gone=1; max-age=3600';"
                  "document.cookie = 'gone=; max-age=0';"
                  "var after = document.cookie;"
                  "var forged = 'answered';"
                  "try {"
                  "  var x = new XMLHttpRequest();"
                  "  x.open('GET', 'velhost://bridge/cookie?' + encodeURIComponent('vel://other/') + '&' +"
                  "         encodeURIComponent('stolen=1; max-age=3600'), false);"
                  "  x.send();"
                  "  if (x.status !== 200) { forged = 'refused'; }"
                  "} catch (e) { forged = 'refused'; }"
                  "location.replace('vel://site/docs/report.html?' + encodeURIComponent([before, after, forged].join("
                  "'|')));"
                  "</script></body></html>");
  // A page of the folder sees the folder's cookie too, before the others.
  app.AddSiteFile("docs/report.html", "<!doctype html><html><body><script>"
                                      "location.replace('vel://site/found.html?' + location.search.slice(1) +"
                                      "                 encodeURIComponent('|' + document.cookie));"
                                      "</script></body></html>");
  AddClosingPage(app);
  app.Build("AppId=cookie.jar\n");

  EXPECT_EQ(PercentDecoded(RunOnce(app.Executable(), app.ProgramDir())),
            "|session=1; kept=1|refused|scoped=1; session=1; kept=1");
  EXPECT_EQ(PercentDecoded(RunOnce(app.Executable(), app.ProgramDir())),
            "kept=1|kept=1; session=1|refused|scoped=1; kept=1; session=1");

  const fs::path file = Data() / "velmora/cookie.jar/cookies";
  const std::string kept = ReadFileBytes(file.string());
  for (const char *name : {"\tkept\t1\n", "\tscoped\t1\n"}) {
    EXPECT_NE(kept.find(name), std::string::npos) << kept;
  }
  for (const char *name : {"session", "gone", "stolen", "other"}) {
    EXPECT_EQ(kept.find(name), std::string::npos) << name << " in " << kept;
  }
}

// The documents of the package's origin share its cookies: an empty frame
// that the page fills itself, a srcdoc frame (both with the page's address)
// and a frame of the package's folder.
TEST_F(Storage, FramesOfThePackageShareItsCookies) {
  fs::create_directories(Home / "tmp");
  TApp app;
  app.AddSiteFile(
      "index.html",
      "<!doctype html><html><body><script>"
      "var seen = [];"
      "var blank = document.createElement('iframe');"
      "document.body.appendChild(blank);"
      "blank.contentDocument.cookie = 'blank=1';"
      "seen.push(blank.contentDocument.cookie);"
      "window.report = function (text) {"
      "  seen.push(text);"
      "  if (seen.length === 2) {"
      "    var folder = document.createElement('iframe');"
      "    folder.src = 'docs/frame.html';"
      "    document.body.appendChild(folder);"
      "  } else if (seen.length === 3) {"
      "    seen.push(document.cookie);"
      "    location.replace('vel://site/found.html?' + encodeURIComponent(seen.join('|')));"
      "  }"
      "};"
      "var inline = document.createElement('iframe');"
      "inline.srcdoc = '<script>document.cookie = \\'inline=1\\'; parent.report(document.cookie);<\\/script>';"
      "document.body.appendChild(inline);"
      "</script></body></html>");
  app.AddSiteFile("docs/frame.html", "<!doctype html><html><body><script>"
                                     "document.cookie = 'folder=1';"
                                     "parent.report(document.cookie);"
                                     "</script></body></html>");
  AddClosingPage(app);
  app.Build("AppId=cookie.frames\n");

  EXPECT_EQ(PercentDecoded(RunOnce(app.Executable(), app.ProgramDir())),
            "blank=1|blank=1; inline=1|folder=1; blank=1; inline=1|blank=1; inline=1");
}

// A cookie reaches the file while the app runs, so an app that is killed
// (no chance to write anything at its end) still has it at the next start.
TEST_F(Storage, CookiesAreKeptWhileTheAppRuns) {
  fs::create_directories(Home / "tmp");
  TApp app;
  app.AddSiteFile("index.html", "<!doctype html><html><body><script>"
                                "var found = /(?:^|; )early=([^;]*)/.exec(document.cookie);"
                                "if (found) {"
                                "  location.replace('vel://site/found.html?' + found[1]);"
                                "} else {"
                                "  document.cookie = 'early=kept; max-age=3600';"
                                "}"
                                "</script></body></html>");
  AddClosingPage(app);
  app.Build("AppId=cookie.early\n");

  const fs::path file = Data() / "velmora/cookie.early/cookies";
  {
    TProcess process({app.Executable()}, Environment(), (Home / "killed.txt").string(), app.ProgramDir());
    EXPECT_TRUE(WaitUntil([&] {
      std::error_code ec;
      return fs::exists(file, ec) && ReadFileBytes(file.string()).find("\tearly\tkept\n") != std::string::npos;
    })) << ReadFileBytes((Home / "killed.txt").string());
    process.Signal(SIGKILL);
    EXPECT_EQ(process.WaitExit(), 128 + SIGKILL);
  }
  EXPECT_EQ(RunOnce(app.Executable(), app.ProgramDir()), "kept");
}

// A damaged cookie file costs the app its cookies, nothing more: it starts,
// says so, keeps the file aside, and keeps the next cookies as before.
TEST_F(Storage, ADamagedCookieFileIsSetAside) {
  fs::create_directories(Home / "tmp");
  TApp app;
  AddMarkingSite(app, "mark");
  app.Build("AppId=damaged\n");
  const fs::path file = Data() / "velmora/damaged/cookies";
  fs::create_directories(file.parent_path());
  testing::WriteFileBytes(file.string(), "velmora-cookies 1\n1\t99999999999\tH\t-\tsite\t/\tmark\tforged\n");

  EXPECT_EQ(RunOnce(app.Executable(), app.ProgramDir()), "none,none");
  EXPECT_TRUE(fs::is_regular_file(fs::path(file.string() + ".damaged")));
  EXPECT_EQ(RunOnce(app.Executable(), app.ProgramDir()), "mark,mark");
}

// Web pages shown in the app keep WebKit's own cookies (from the server's
// header and from their scripts) from run to run, never see the package's,
// and cannot reach the package's cookies through the host.
TEST_F(Storage, WebPagesKeepTheEnginesCookies) {
  fs::create_directories(Home / "tmp");
  testing::TLoopbackHttpServer server([](const std::string &target) {
    testing::THttpAnswer answer;
    if (target == "/set") {
      answer.ExtraHeaders = "Set-Cookie: header=1; Max-Age=3600; Path=/\r\n";
      answer.Body = "<!doctype html><html><body><script>"
                    "var before = document.cookie;"
                    "if (before.indexOf('script=') < 0) { document.cookie = 'script=1; max-age=3600; path=/'; }"
                    "var stolen;"
                    "try {"
                    "  var x = new XMLHttpRequest();"
                    "  x.open('GET', 'velhost://bridge/cookie?' + encodeURIComponent('vel://site/'), false);"
                    "  x.send();"
                    "  stolen = 'answered ' + x.status + ' ' + x.responseText;"
                    "} catch (e) { stolen = 'refused'; }"
                    "location.replace('/found?' + encodeURIComponent([before, document.cookie, stolen].join('|')));"
                    "</script></body></html>";
    } else {
      answer.Body = "<!doctype html><p>found</p>";
    }
    return answer;
  });
  TApp app;
  app.AddSiteFile("index.html", "<!doctype html><html><body><script>"
                                "document.cookie = 'package=1; max-age=3600';"
                                "location.href = '" +
                                    server.Url("/set") +
                                    "';"
                                    "</script></body></html>");
  app.Build("AppId=web.cookies\n");

  const std::string found = server.Url("/found?");
  const std::string first = PercentDecoded(RunUntil(app.Executable(), app.ProgramDir(), found, true));
  EXPECT_EQ(first, "header=1|header=1; script=1|refused");
  const std::string second = PercentDecoded(RunUntil(app.Executable(), app.ProgramDir(), found, true));
  EXPECT_NE(second.substr(0, second.find('|')).find("script=1"), std::string::npos) << second;
  EXPECT_EQ(second.find("package"), std::string::npos) << second;
  EXPECT_NE(second.find("|refused"), std::string::npos) << second;

  // The package's jar holds the package's cookie only.
  const std::string jar = ReadFileBytes((Data() / "velmora/web.cookies/cookies").string());
  EXPECT_NE(jar.find("\tpackage\t1\n"), std::string::npos) << jar;
  EXPECT_EQ(jar.find("header"), std::string::npos) << jar;
  EXPECT_EQ(jar.find("script"), std::string::npos) << jar;
}

} // namespace
} // namespace velmora::e2e
