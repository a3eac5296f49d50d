// velmora-pack run: the site straight from its folder in the runtime's
// development mode, and velmora-pack new: a starter site that runs at once.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "Commands.h"
#include "ConfigText.h"
#include "ExeResources.h"
#include "MappedFile.h"
#include "site/AppConfig.h"
#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "site/IniFile.h"

#ifndef _WIN32
// The tool's own environment is read through this and copied into the runtime's environment.
extern char **environ;
#endif

namespace velmora::pack {

namespace {

namespace fs = std::filesystem;

// The variables that put the runtime into development mode (see the
// runtime's DevMode.h).
constexpr const char *DevSiteVariable = "VELMORA_DEV_SITE";
constexpr const char *DevRootVariable = "VELMORA_DEV_ROOT";
constexpr const char *DevConfigVariable = "VELMORA_DEV_CONFIG";
constexpr const char *DevExcludeVariable = "VELMORA_DEV_EXCLUDE";
constexpr const char *DevIncludeHiddenVariable = "VELMORA_DEV_INCLUDE_HIDDEN";

#ifndef _WIN32
// Holds the runtime's process ID while RunRun waits for it, and -1 at other times, so the signal
// handler sends nothing before the runtime starts or after it ends.
pid_t RunningChild = -1;

// Forwards a caught signal to the runtime. errno is saved and restored because kill may change it,
// and the interrupted waitpid loop reads errno.
extern "C" void PassSignalOn(int signal) {
  const int saved = errno;
  if (RunningChild > 0) {
    ::kill(RunningChild, signal);
  }
  errno = saved;
}
#endif

// Takes the options out of args, checks the site folder and the root name, builds the
// configuration text as build would, and refuses a runtime that carries a package. It then starts
// the runtime with the development variables and returns the runtime's exit status.
int RunRun(std::vector<std::string> &args) {
  // What follows "--" is the pages' command line.
  std::vector<std::string> pageArgs;
  // The "--" split comes before option parsing, so options after it reach the pages. For example,
  // "run site --root x -- --root y" gives pageArgs {"--root", "y"}.
  if (const auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end()) {
    pageArgs.assign(dashes + 1, args.end());
    args.erase(dashes, args.end());
  }
  std::vector<std::pair<std::string, std::string>> settings;
  for (std::string set; TakeOption(args, "--set", set);) {
    const std::size_t eq = set.find('=');
    // Rejected: no '=', an empty key (such as "=x"), a line break, or a leading '[' or ';', which
    // INI would read as a section header or a comment.
    if (eq == std::string::npos || eq == 0 || set.find_first_of("\r\n") != std::string::npos || set[0] == '[' ||
        set[0] == ';') {
      throw TUsageError{"--set needs KEY=VALUE on one line, got '" + set + "'"};
    }
    // The value may be empty: "Key=" sets Key to "".
    settings.emplace_back(set.substr(0, eq), set.substr(eq + 1));
  }
  // What build would leave out is not served: the same options, passed on
  // one pattern a line.
  std::string excludes;
  for (std::string pattern; TakeOption(args, "--exclude", pattern);) {
    if (pattern.empty() || pattern.find_first_of("\r\n") != std::string::npos) {
      throw TUsageError{"--exclude needs a pattern on one line"};
    }
    // Each pattern ends with a newline. For example, "*.md" and "tmp/" give "*.md\ntmp/\n".
    excludes += pattern + "\n";
  }
  const bool includeHidden = TakeFlag(args, "--include-hidden");
  std::string configPath;
  const bool hasConfig = TakeOption(args, "--config", configPath);
  std::string root;
  const bool hasRoot = TakeOption(args, "--root", root);
  std::string runtimePath;
  if (!TakeOption(args, "--runtime", runtimePath)) {
    runtimePath = RuntimeBesideTool();
  }
  // Once every option has been taken, exactly one argument must remain: the site folder.
  ExpectArgs(args, 1);

  std::error_code ec;
  const fs::path siteDir = fs::path(args[0]);
  if (!fs::is_directory(siteDir, ec)) {
    throw std::runtime_error(args[0] + (fs::exists(siteDir, ec) ? ": not a folder" : ": no such folder"));
  }
  // canonical gives the runtime an absolute path and makes the default root the real folder's
  // name. Without it, "site/" has an empty filename(). Unlike the calls above, it throws on
  // failure.
  const fs::path folder = fs::canonical(siteDir);
  if (!hasRoot) {
    root = folder.filename().string();
  }
  // The root must be a single path component, so "a/b", "." and ".." are refused.
  if (root.empty() || root.find_first_of("/\\") != std::string::npos || root == "." || root == "..") {
    throw std::runtime_error("root name '" + root + "' must be a single folder name");
  }

  // The configuration as build makes it: the author's file, the --set
  // values, the root folder's name and ROOT/index.html as the start page
  // unless they say otherwise.
  TConfigText config(hasConfig ? ReadConfigFile(configPath) : std::string());
  // A key that FindConfigKey recognizes is written under the name ConfigKey gives for it, and any
  // other key is written as typed. These values are set after the file is read, so they override
  // it.
  for (auto &[key, value] : settings) {
    const auto id = FindConfigKey(key);
    config.Set(ConfigSection, id ? ConfigKey(*id).Name : std::string_view(key), value);
  }
  const std::string_view rootKey = ConfigKey(TConfigKeyId::RootDirName).Name;
  // The root name is only a default: it is set only when neither the file nor --set names the key.
  if (!config.Has(ConfigSection, rootKey)) {
    config.Set(ConfigSection, rootKey, root);
  }
  const std::string_view indexKey = ConfigKey(TConfigKeyId::IndexPage).Name;
  // The start page is set only when the folder has index.html at its top level. For example, root
  // "shop" gives "shop/index.html".
  if (!config.Has(ConfigSection, indexKey) && fs::is_regular_file(folder / "index.html", ec)) {
    config.Set(ConfigSection, indexKey, root + "/index.html");
  }
  const std::string configText = config.Bytes();

  // An app would show its own package and ignore the folder.
  try {
    const sys::TMappedFile runtime(runtimePath);
    // An ELF section named after the package resource marks an app rather than the bare runtime.
    if (FindElfSection(runtime.Bytes(), ResourceSectionName(PackageResourceType, PackageResourceName))) {
      throw std::runtime_error(runtimePath + " is an app (it carries a site package); give --runtime the runtime");
    }
  } catch (const EElfError &e) {
    throw std::runtime_error("the runtime " + runtimePath + ": " + e.what());
  } catch (const std::runtime_error &) {
    throw;
  } catch (const std::exception &e) {
    throw std::runtime_error(std::string("cannot read the runtime ") + e.what());
  }

#ifdef _WIN32
  (void)pageArgs;
  (void)includeHidden;
  // On Windows the checks above still run before this error.
  throw std::runtime_error("run is not available on this system yet; build the app and start it");
#else
  // Everything reaches the runtime through the environment. The configuration text, line breaks
  // included, goes as one variable's value.
  const std::vector<std::pair<std::string, std::string>> development{
      {DevSiteVariable, folder.string()},
      {DevRootVariable, root},
      {DevConfigVariable, configText},
      {DevExcludeVariable, excludes},
      {DevIncludeHiddenVariable, includeHidden ? "1" : "0"},
  };
  std::vector<std::string> environment;
  // Inherited entries of the development variables are dropped, so the values below are the only
  // ones. The match is on "NAME=", so a variable such as VELMORA_DEV_SITEX is kept.
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (std::none_of(development.begin(), development.end(),
                     [&](const auto &variable) { return entry.starts_with(variable.first + "="); })) {
      environment.push_back(entry);
    }
  }
  for (const auto &[name, value] : development) {
    environment.push_back(name + "=" + value);
  }
  std::vector<std::string> argv{runtimePath};
  argv.insert(argv.end(), pageArgs.begin(), pageArgs.end());
  std::vector<char *> argvp;
  // argvp and envp point into the strings of argv and environment, so those vectors must not
  // change until posix_spawn returns.
  for (std::string &a : argv) {
    argvp.push_back(a.data());
  }
  argvp.push_back(nullptr);
  std::vector<char *> envp;
  for (std::string &e : environment) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  // The web engine writes the pages' console messages to standard output;
  // they are the author's diagnostics, so they go where the runtime's own
  // go: standard error.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, descriptor 1 becomes a copy of descriptor 2, so the runtime's standard output
  // goes to the tool's standard error.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t child = -1;
  // posix_spawn does not search PATH, so runtimePath is used as given. It returns an error number
  // instead of setting errno.
  const int failed = posix_spawn(&child, argvp[0], &actions, nullptr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    throw std::runtime_error("cannot start " + runtimePath + ": " + std::strerror(failed));
  }
  std::fprintf(stderr, "velmora-pack run: %s from %s (F12 inspector, F5 reload; edits reload the page)\n", root.c_str(),
               folder.string().c_str());
  // Ending the tool ends the runtime the normal way.
  RunningChild = child;
  struct sigaction pass = {};
  pass.sa_handler = &PassSignalOn;
  sigemptyset(&pass.sa_mask);
  // SA_RESTART restarts most calls after the handler runs, and the waitpid loop below also retries
  // on EINTR.
  pass.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal, &pass, nullptr);
  }
  int status = 0;
  // Waits for the runtime to end, retrying whenever a signal interrupts the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  RunningChild = -1;
  if (WIFSIGNALED(status)) {
    // This follows the shell convention of 128 plus the signal number. For example, SIGINT (2)
    // gives 130.
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : ExitFailure;
#endif
}

// ---- new ---------------------------------------------------------------------

constexpr const char *StarterIndex = R"(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>My app</title>
<link rel="stylesheet" href="style.css">
</head>
<body>
<h1>My app</h1>
<p>Edit <code>index.html</code>, <code>style.css</code> or <code>app.js</code>: while
<code>velmora-pack run</code> shows the site, every saved change reloads this page.
F12 opens the inspector.</p>
<p><button id="greet">Say hello</button> <span id="answer"></span></p>
<script src="app.js"></script>
</body>
</html>
)";

constexpr const char *StarterStyle = R"(body {
  font-family: sans-serif;
  margin: 2em;
  color: #222;
  background: #fafafa;
}

button {
  padding: 0.4em 1em;
}
)";

constexpr const char *StarterScript = R"(document.getElementById("greet").addEventListener("click", () => {
  document.getElementById("answer").textContent = "Hello from " + document.title + "!";
  console.log("greeted");
});
)";

constexpr const char *StarterConfig = R"(; The app's configuration: velmora-pack build DIR/site --config DIR/velmora.ini
[Velmora]
AppTitle=My app
AppWindowWidth=800
AppWindowHeight=600
)";

// The stream is checked after close, so a failed final flush also raises the error. An existing
// file is truncated.
void WriteNewFile(const fs::path &path, const char *text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

int RunNew(std::vector<std::string> &args) {
  ExpectArgs(args, 1);
  const fs::path dir = fs::path(args[0]);
  std::error_code ec;
  // symlink_status counts even a dangling link as existing. is_directory then follows the link, so
  // a dangling link is reported as not a folder.
  if (fs::exists(fs::symlink_status(dir, ec))) {
    if (!fs::is_directory(dir, ec)) {
      throw std::runtime_error(args[0] + ": exists and is not a folder");
    }
    // The folder is also refused when is_empty reports an error, such as an unreadable folder.
    if (!fs::is_empty(dir, ec) || ec) {
      throw std::runtime_error(args[0] + ": the folder is not empty; nothing written");
    }
  }
  // create_directories makes both DIR and DIR/site, and an existing empty DIR is fine.
  fs::create_directories(dir / "site", ec);
  if (ec) {
    throw std::runtime_error("cannot make " + (dir / "site").string() + ": " + ec.message());
  }
  // The files are written one after another, so a failure partway leaves the earlier files in
  // place.
  WriteNewFile(dir / "site" / "index.html", StarterIndex);
  WriteNewFile(dir / "site" / "style.css", StarterStyle);
  WriteNewFile(dir / "site" / "app.js", StarterScript);
  WriteNewFile(dir / "velmora.ini", StarterConfig);
  const std::string &d = args[0];
  // The format has seven %s, each filled with the same DIR text.
  std::printf("A new site in %s/site, its configuration in %s/velmora.ini.\n"
              "  velmora-pack run %s/site --config %s/velmora.ini           shows it while you edit\n"
              "  velmora-pack build %s/site --config %s/velmora.ini -o %s/app  makes the app\n",
              d.c_str(), d.c_str(), d.c_str(), d.c_str(), d.c_str(), d.c_str(), d.c_str());
  return ExitOk;
}

} // namespace

// Each entry gives the command's name, its usage line, its help text and its handler.
std::vector<TCommand> DevCommands() {
  return {
      {"run",
       "SITE_DIR [--config FILE] [--set KEY=VALUE]... [--root NAME] [--exclude GLOB]... [--include-hidden] "
       "[--runtime PATH] [-- ARGS...]",
       "Shows the site straight from the folder SITE_DIR, without building: the\n"
       "runtime serves the folder's files as it would serve the package build\n"
       "makes of it (same configuration, templates and left-out files), so what\n"
       "runs is what ships. The web inspector opens with F12 or Ctrl+Shift+I, the\n"
       "pages' console messages go to standard error, F5 reloads, and saving a\n"
       "file of the folder reloads the page. A changed configuration file takes\n"
       "a new run. Ends when the window closes, with the runtime's exit code.\n"
       "  --config FILE     the configuration (INI, section [Velmora])\n"
       "  --set KEY=VALUE   sets a configuration key (may be repeated)\n"
       "  --root NAME       the site's root folder name (default: SITE_DIR's name)\n"
       "  --exclude GLOB    not served, as build leaves it out (may be repeated;\n"
       "                    the patterns of build's --exclude)\n"
       "  --include-hidden  serves hidden files and folders and node_modules too\n"
       "  --runtime PATH    the runtime to start (default: velmora beside this tool)\n"
       "  -- ARGS...        the command line the pages see\n",
       RunRun},
      {"new", "DIR",
       "Writes a starter site into DIR/site and its configuration into\n"
       "DIR/velmora.ini, ready for run and build. DIR must not exist or be empty.\n",
       RunNew},
  };
}

} // namespace velmora::pack
