// build, config and extract: make an app from a site folder, show its
// settings, and unpack it again.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "AppLayout.h"
#include "AtomicFile.h"
#include "Commands.h"
#include "ConfigText.h"
#include "ElfWriter.h"
#include "ExeResources.h"
#include "MappedFile.h"
#include "PackageSource.h"
#include "PackageWriter.h"
#include "Portable.h"
#include "RuntimeStrip.h"
#include "archive/AbZipKit.h"
#include "site/AppConfig.h"
#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "site/IniFile.h"
#include "site/PasswordCheck.h"
#include "site/SiteExclusions.h"
#include "site/StyleNames.h"
#include "site/Templates.h"
#include "util/Ascii.h"
#include "util/StrUtils.h"

namespace velmora::pack {

namespace {

namespace fs = std::filesystem;
using archive::TAbZipKit;

// The permission bits of a written app: everyone may read and run it, only the owner may write it.
constexpr unsigned AppMode = 0755;
// Extracted site files are readable by everyone and writable by the owner, not executable.
constexpr unsigned ExtractedFileMode = 0644;

// Warnings go to standard error, prefixed with the tool and subcommand, so standard output keeps
// only the results.
void Warn(const char *command, const std::string &text) {
  std::fprintf(stderr, "velmora-pack %s: warning: %s\n", command, text.c_str());
}

// The package path that "vel://" followed by the index page asks for: the
// request after the scheme's colon, percent-decoded, without the slashes at
// both ends, cut at the query and the fragment.
std::string PackagePathOfIndexPage(std::string_view indexPage) {
  // For example, "site/index.html?lang=en" becomes "site/index.html".
  return TStrUtils::RemoveQueryFromUri(
      TStrUtils::RemoveSideSlashes(TStrUtils::UrlDecode("//" + std::string(indexPage))));
}

// What an author should hear about a configuration: keys that nothing reads,
// keys given twice, values of the wrong type or outside what the app can do,
// and an index page that is not in the package.
std::vector<std::string> ConfigWarnings(const TConfigText &text, const TMemIniFile &ini,
                                        const std::function<bool(const std::string &)> &inPackage) {
  // Only the first check that fails for a config line is reported: outside any section, wrong
  // section, unknown key, then repeated key.
  std::vector<std::string> warnings;
  std::unordered_map<std::string, std::size_t> seen;
  for (const TConfigLine &line : text.Keys()) {
    const std::string key =
        "'" + line.Key + "' (line " + std::to_string(line.LineNumber) + " of " + std::string(ConfigEntryName) + "): ";
    if (!line.InSection) {
      warnings.push_back(key + "stands before the first section and is not read");
    } else if (AsciiLower(line.Section) != AsciiLower(ConfigSection)) {
      warnings.push_back(key + "section [" + line.Section + "] is not read, only [" + std::string(ConfigSection) +
                         "] is");
    } else if (!FindConfigKey(line.Key)) {
      warnings.push_back(key + "no part of Velmora reads this key");
    } else if (const auto [it, added] = seen.emplace(AsciiLower(line.Key), line.LineNumber); !added) {
      warnings.push_back(key + "given again; the value of line " + std::to_string(it->second) + " applies");
    }
  }
  const TAppConfig config(ini);
  for (std::size_t i = 0; i < ConfigKeys.size(); ++i) {
    const TConfigKey &key = ConfigKeys[i];
    const auto id = static_cast<TConfigKeyId>(i);
    // A non-string key that is present in the file but not set failed to read as an integer, so
    // its default applies.
    if (key.Type != TConfigType::ctString && ini.ValueExists(ConfigSection, key.Name) && !config.IsSet(id)) {
      warnings.push_back(std::string(key.Name) + ": '" + ini.ReadString(ConfigSection, key.Name, "") +
                         "' is not an integer; the default " + config.ValueText(id) + " applies");
    }
  }

  // The rules of each key, for the values that were read as the right type.
  const auto set = [&](TConfigKeyId id) { return config.IsSet(id); };
  const auto name = [](TConfigKeyId id) { return std::string(ConfigKey(id).Name); };
  // The suggestion comes from NearestStyleName, so even a badly misspelt theme gets a guess.
  if (const std::string theme = config.AppTheme(); set(TConfigKeyId::AppTheme) && !FindStyleName(theme)) {
    warnings.push_back("AppTheme: '" + theme + "' is no style name; the app shows \"Style '" + theme +
                       "' not found\" and keeps the plain look (did you mean '" + std::string(NearestStyleName(theme)) +
                       "'?)");
  }
  if (const std::int32_t v = config.AppWindowStyle(); set(TConfigKeyId::AppWindowStyle) && v != 0 && v != 1) {
    warnings.push_back("AppWindowStyle: " + std::to_string(v) +
                       " is neither 0 (a normal window) nor 1 (borderless and maximised); the app shows a normal "
                       "window");
  }
  if (const std::int32_t v = config.AppBorderStyle(); set(TConfigKeyId::AppBorderStyle) && (v < 0 || v > 5)) {
    warnings.push_back("AppBorderStyle: " + std::to_string(v) +
                       " is outside 0 to 5 (none, single, sizeable, dialog, tool window, sizeable tool window)");
  }
  if (const std::int32_t v = config.AppWindowOrder(); set(TConfigKeyId::AppWindowOrder) && v != 0 && v != 1) {
    warnings.push_back("AppWindowOrder: " + std::to_string(v) +
                       " is neither 0 nor 1; only 1 keeps the window on top, so it does not stay on top");
  }
  // Window width and height must be positive.
  for (const TConfigKeyId id : {TConfigKeyId::AppWindowWidth, TConfigKeyId::AppWindowHeight}) {
    if (const std::int32_t v = config.Integer(id); set(id) && v <= 0) {
      warnings.push_back(name(id) + ": " + std::to_string(v) + " is not a positive size");
    }
  }
  // For the size limits, zero means no limit, so only negative values are warned about.
  for (const TConfigKeyId id : {TConfigKeyId::AppWindowMinWidth, TConfigKeyId::AppWindowMaxWidth,
                                TConfigKeyId::AppWindowMinHeight, TConfigKeyId::AppWindowMaxHeight}) {
    if (const std::int32_t v = config.Integer(id); set(id) && v < 0) {
      warnings.push_back(name(id) + ": " + std::to_string(v) + " is below 0; a size limit applies only above 0");
    }
  }
  for (const auto &[min, max] : {std::pair{TConfigKeyId::AppWindowMinWidth, TConfigKeyId::AppWindowMaxWidth},
                                 std::pair{TConfigKeyId::AppWindowMinHeight, TConfigKeyId::AppWindowMaxHeight}}) {
    // A limit pair is compared only when both are positive. For example, a minimum width of 800
    // with a maximum of 600 gives "AppWindowMinWidth 800 is above AppWindowMaxWidth 600".
    if (config.Integer(min) > 0 && config.Integer(max) > 0 && config.Integer(min) > config.Integer(max)) {
      warnings.push_back(name(min) + " " + std::to_string(config.Integer(min)) + " is above " + name(max) + " " +
                         std::to_string(config.Integer(max)));
    }
  }

  // An AppId is judged only when the configuration sets one; build adds one itself when it is
  // missing.
  if (const std::string id = config.AppId(); set(TConfigKeyId::AppId)) {
    if (const std::string problem = AppIdProblem(id); !problem.empty()) {
      warnings.push_back("AppId: '" + id + "' " + problem +
                         "; the app keeps its data where apps without an AppId keep theirs, in a folder named "
                         "after its file");
    }
  }

  const std::string indexPage = config.IndexPage();
  const std::string root = config.RootDirName();
  const std::string rootIndex = root + "/index.html";
  // With no IndexPage, the hint names ROOT/index.html when the package has that entry.
  if (indexPage.empty()) {
    warnings.push_back("IndexPage is not set: the app opens 'vel://', which shows nothing" +
                       (inPackage(rootIndex) ? " (the site's start page is '" + rootIndex + "')" : std::string()));
  } else if (const std::string path = PackagePathOfIndexPage(indexPage); !inPackage(path)) {
    std::string hint;
    // This catches a start page written without the root folder. For example, with root "site" and
    // IndexPage "index.html", when "site/index.html" exists the hint suggests it.
    if (!root.empty() && inPackage(root + "/" + path)) {
      hint = "; a package path starts with the root folder's name: did you mean '" + root + "/" + path + "'?";
    } else if (inPackage(rootIndex)) {
      hint = "; did you mean '" + rootIndex + "'?";
    }
    warnings.push_back("IndexPage '" + indexPage + "' is not in the package (no entry '" + path + "')" + hint);
  }
  // The icon is a file of the site: its path is inside the root folder.
  if (const std::string icon = config.AppIcon(); !icon.empty()) {
    // The icon is looked up under the root folder, and its extension is checked
    // case-insensitively.
    const std::string iconPath = root + "/" + icon;
    const std::string lower = AsciiLower(icon);
    if (!inPackage(iconPath)) {
      warnings.push_back("AppIcon '" + icon + "' is not in the package (no entry '" + iconPath + "')");
    } else if (!lower.ends_with(".png") && !lower.ends_with(".svg")) {
      warnings.push_back("AppIcon '" + icon + "' is neither a PNG (.png) nor an SVG (.svg) picture");
    }
  }
  return warnings;
}

// Whether a byte run holds a line break as the template matcher sees one: CR,
// LF, vertical tab, form feed, and NEL, LS, PS in UTF-8.
bool HasLineBreak(std::string_view text) {
  // NEL, LS and PS are multi-byte in UTF-8, so they are searched for as byte sequences.
  if (text.find_first_of("\r\n\v\f") != std::string_view::npos) {
    return true;
  }
  return text.find("\xC2\x85") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

// Directives of a page that name no fragment the app can include: a missing
// entry, or one that is not an ".htm" or ".html" page. Pages without the exact
// text "<!--template" are never expanded and so are not looked at.
std::vector<std::string> TemplateWarnings(const std::string &page, std::string_view text, const std::string &root,
                                          const std::function<bool(const std::string &)> &inPackage) {
  std::vector<std::string> warnings;
  // This exact-case test is the gate: a page that writes the directive in other letter case is not
  // scanned at all.
  if (text.find("<!--template") == std::string_view::npos) {
    return warnings;
  }
  // Directives are found in a lowercased copy so the prefix matches in any letter case. Names are
  // sliced from the original text at the same positions, because lowercasing ASCII keeps every
  // byte offset.
  const std::string lower = AsciiLower(text);
  constexpr std::string_view Open = "<!--template:";
  std::set<std::string> named;
  for (std::size_t at = lower.find(Open); at != std::string::npos; at = lower.find(Open, at + 1)) {
    const std::size_t nameStart = at + Open.size();
    const std::size_t close = lower.find("-->", nameStart + 1);
    // An opening without a closing "-->" ends the scan of this page.
    if (close == std::string::npos) {
      break;
    }
    const std::string_view name = text.substr(nameStart, close - nameStart);
    // A name that spans a line break is not a directive, and each distinct name is reported at
    // most once per page.
    if (HasLineBreak(name) || !named.insert(std::string(name)).second) {
      continue;
    }
    // The include path as the app builds it: root, "/", the name, trimmed of
    // spaces and control characters at both ends.
    std::string path = root + "/" + std::string(name);
    // Bytes up to 0x20 count as blank. For example, with root "site" the name "header.html " gives
    // the path "site/header.html".
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    path.erase(path.begin(), std::find_if_not(path.begin(), path.end(), blank));
    path.erase(std::find_if_not(path.rbegin(), path.rend(), blank).base(), path.end());
    // Only .htm and .html targets are ever included, so other targets are reported even when they
    // exist.
    if (!IsTemplatePage(path)) {
      warnings.push_back("page '" + page + "' includes '" + std::string(name) +
                         "', which is not an .htm or .html page and is never included");
    } else if (!inPackage(path)) {
      warnings.push_back("page '" + page + "' includes '" + std::string(name) +
                         "', which is not in the package (no entry '" + path + "')");
    }
  }
  return warnings;
}

// ---- build ------------------------------------------------------------------

struct TSiteFile {
  std::string Name; // package path
  fs::path Path;
  // Zero when the size could not be read.
  std::uint64_t Size = 0;
};

// What build packs of the site folder and what it leaves out.
struct TCollectRules {
  // Must be canonical, because IsInside compares it with resolved link targets component by
  // component.
  fs::path SiteRoot;         // canonical
  bool AllowOutside = false; // links out of SiteRoot are packed
  bool FollowLinks = false;  // links to folders are followed
  TSiteExclusions Exclusions;
  std::optional<TFileIdentity> Own; // the app being written, when it exists
};

// Whether a canonical path is the folder itself or lies under it.
bool IsInside(const fs::path &path, const fs::path &folder) {
  // The comparison is by path component, not by string. For example, /a/bc is not inside /a/b,
  // although the string /a/b is a prefix of it.
  const auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

// Whether a file is an app: an ELF or Windows executable that carries a site
// package.
// Such a file in the site folder is mostly an earlier build of the same app.
bool IsApp(const fs::path &path) {
  // Only four bytes are read first, so ordinary files are never mapped whole. Only ELF images and
  // files starting with "MZ" go on to the package check.
  try {
    sys::TFileHandle file = sys::TFileHandle::OpenRead(path.string());
    std::array<std::byte, 4> magic{};
    if (ReadAt(file.Get(), magic, 0) != static_cast<std::int64_t>(magic.size()) ||
        !(IsElfImage(magic) || (magic[0] == std::byte{'M'} && magic[1] == std::byte{'Z'}))) {
      return false;
    }
    const sys::TMappedFile whole(path.string());
    return CarriesPackage(whole.Bytes());
  } catch (const std::exception &) {
    return false; // read as an ordinary file, where an error is reported
  }
}

// A link whose resolved target lies outside the site folder would pack a file
// the author may not mean to ship (a key, a home folder): refused unless
// allowed. Links that lead nowhere are left to the caller's checks.
void CheckLink(const fs::path &link, const TCollectRules &rules) {
  std::error_code ec;
  // canonical resolves every link on the way. A target that does not exist gives an error, and
  // such links are left to the collector.
  const fs::path resolved = fs::canonical(link, ec);
  if (ec || rules.AllowOutside || IsInside(resolved, rules.SiteRoot)) {
    return;
  }
  throw std::runtime_error(link.string() + ": a link that leads out of the site folder (to " + resolved.string() +
                           "); give --allow-outside-links to pack it");
}

// Walks the site folder recursively and fills Files, Warnings, Notes and LeftOut, which the caller
// reads after Collect. Collect is meant to be called once per collector, since the results
// accumulate.
class TSiteCollector {
public:
  explicit TSiteCollector(TCollectRules rules) : FRules(std::move(rules)) {}

  void Collect(const fs::path &folder, const std::string &prefix) { CollectFolder(folder, prefix, ""); }

  std::vector<TSiteFile> Files;
  std::vector<std::string> Warnings;
  std::vector<std::string> Notes;
  std::vector<std::string> LeftOut; // left out by default, as package paths

private:
  void CollectFolder(const fs::path &folder, const std::string &prefix, const std::string &relative);

  TCollectRules FRules;
  // A stack of the folders currently being walked, matched by identity so that a link back to any
  // of them is caught.
  std::vector<TFileIdentity> FOpen; // the folders being collected, outermost first
};

void TSiteCollector::CollectFolder(const fs::path &folder, const std::string &prefix, const std::string &relative) {
  std::error_code ec;
  // A folder whose identity cannot be read is walked but not pushed, so it cannot be detected as a
  // loop target.
  const std::optional<TFileIdentity> folderId = FileIdentity(folder);
  const bool opened = folderId.has_value();
  if (opened) {
    FOpen.push_back(*folderId);
  }
  fs::directory_iterator it(folder, ec);
  const auto failed = [&](const fs::path &path) {
    return std::runtime_error(path.string() + ": cannot read the folder: " + ec.message());
  };
  if (ec) {
    throw failed(folder);
  }
  // increment with an error_code does not throw; an error ends the loop and is reported just after
  // it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path &path = it->path();
    const std::string fileName = path.filename().string();
    const std::string name = prefix + fileName;
    const std::string inside = relative + fileName;
    const fs::file_status link = it->symlink_status(ec);
    const fs::file_status target = it->status(ec);
    const bool isLink = fs::is_symlink(link);
    const bool isFolder = fs::is_directory(target);
    // The default leaving-out (hidden files, node_modules) comes before the author's patterns, and
    // only it is listed in LeftOut for the summary note.
    if (!FRules.Exclusions.IncludeHidden && TSiteExclusions::IsLeftOutByDefault(fileName, isFolder)) {
      LeftOut.push_back(name + (isFolder ? "/" : ""));
      continue;
    }
    // Patterns see the path inside the site folder, without the root prefix that package names
    // carry.
    if (FRules.Exclusions.Excluded(inside, isFolder)) {
      continue;
    }
    // A name that cannot be stored stops the build before anything else is judged about the entry.
    if (const std::string problem = EntryNameProblem(name); !problem.empty()) {
      throw std::runtime_error(path.string() + ": cannot be stored: " + problem);
    }
    // This applies to links to files and to folders alike, and throws when the target lies outside
    // the site folder and that is not allowed.
    if (isLink) {
      CheckLink(path, FRules);
    }
    if (isFolder) {
      if (isLink && !FRules.FollowLinks) {
        Warnings.push_back(path.string() + ": a link to a folder; not followed (--follow-links follows it)");
        continue;
      }
      // A folder reached through a link is skipped if it is one of the folders still being walked,
      // which would otherwise recurse without end.
      if (const auto id = FileIdentity(path); id && std::find(FOpen.begin(), FOpen.end(), *id) != FOpen.end()) {
        Warnings.push_back(path.string() + ": a link to a folder that holds it (a loop); not followed");
        continue;
      }
      CollectFolder(path, name + "/", inside + "/");
    } else if (fs::is_regular_file(target)) {
      // The output is compared by file identity, so it is left out even when the site folder
      // reaches it under another name.
      if (FRules.Own && FileIdentity(path) == FRules.Own) {
        Notes.push_back("left out " + path.string() + ": the app being written");
        continue;
      }
      if (IsApp(path)) {
        Notes.push_back("left out " + path.string() + ": an app (an executable with a site package)");
        continue;
      }
      std::error_code sizeError;
      const std::uintmax_t size = fs::file_size(path, sizeError);
      Files.push_back({name, path, sizeError ? 0 : static_cast<std::uint64_t>(size)});
    } else if (isLink) {
      if (!FRules.FollowLinks) {
        throw std::runtime_error(path.string() + ": a link that leads nowhere (--follow-links skips such links)");
      }
      Warnings.push_back(path.string() + ": a link that leads nowhere; skipped");
    } else {
      throw std::runtime_error(path.string() + ": not a regular file");
    }
  }
  // This catches an error raised by increment, which ended the loop early.
  if (ec) {
    throw failed(folder);
  }
  if (opened) {
    FOpen.pop_back();
  }
}

// A file whose time cannot be read is stamped with the current time.
std::int64_t ModificationTime(const fs::path &path) {
  return ModificationSeconds(path).value_or(std::time(nullptr));
}

// A line on a terminal's standard error that tells how far a long build has
// come, rewritten in place; nothing when standard error is no terminal or
// the build is done within a second.
class TProgress {
public:
  // The line is drawn only when standard error is a terminal, so logs and pipes get no carriage
  // returns.
  explicit TProgress(std::size_t total) : FTotal(total), FShown(StandardErrorIsTerminal()) {}
  TProgress(const TProgress &) = delete;
  TProgress &operator=(const TProgress &) = delete;
  // Clearing on destruction leaves a clean line for any error that ends the build early.
  ~TProgress() { Clear(); }

  void Update(std::size_t files, std::uint64_t bytes) {
    if (!FShown) {
      return;
    }
    const auto now = Clock::now();
    // Nothing is drawn during the first second, and after that at most every 100 ms.
    if (now - FStart < std::chrono::seconds(1) || now - FLast < std::chrono::milliseconds(100)) {
      return;
    }
    FLast = now;
    const double seconds = std::chrono::duration<double>(now - FStart).count();
    const double mb = static_cast<double>(bytes) / 1e6;
    // \r returns to the line start and \033[K erases what a longer earlier line left. For example,
    // 50 MB after 2 seconds shows "50.0 MB, 25.0 MB/s".
    std::fprintf(stderr, "\r%zu of %zu files, %.1f MB, %.1f MB/s\033[K", files, FTotal, mb, mb / seconds);
    std::fflush(stderr);
    FDrawn = true;
  }
  void Clear() {
    if (FDrawn) {
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
      FDrawn = false;
    }
  }

private:
  using Clock = std::chrono::steady_clock;
  std::size_t FTotal;
  bool FShown;
  bool FDrawn = false;
  Clock::time_point FStart = Clock::now();
  Clock::time_point FLast{};
};

// The AppId in the configuration of the app at path, when it is an app whose
// package this password opens and that has one.
std::optional<std::string> AppIdOfApp(const std::string &path, const std::string &password);

// A new AppId: 128 random bits as 32 lower-case hexadecimal digits.
std::string NewAppId() {
  // Each byte becomes two digits, high nibble first: the byte 0x3F gives "3f".
  std::array<std::byte, 16> bits{};
  MakeRandomSource()->Fill(bits);
  std::string id;
  for (const std::byte b : bits) {
    constexpr const char *Digits = "0123456789abcdef";
    id += Digits[std::to_integer<unsigned>(b) >> 4];
    id += Digits[std::to_integer<unsigned>(b) & 0xF];
  }
  return id;
}

int RunBuild(std::vector<std::string> &args) {
  // This is checked before TakePassword removes the options, and is used only to word the
  // password-mismatch error.
  const bool passwordGiven = std::any_of(args.begin(), args.end(), [](const std::string &a) {
    return a == "--password" || a.starts_with("--password=") || a == "--package-password" ||
           a.starts_with("--package-password=");
  });
  const std::string password = TakePassword(args);
  std::string output;
  // The value is taken from the argument list whichever of the two option names is used.
  const bool hasOutput = TakeOption(args, "-o", output) || TakeOption(args, "--output", output);
  std::vector<std::string> sets;
  for (std::string set; TakeOption(args, "--set", set);) {
    sets.push_back(set);
  }
  if (TakeFlag(args, "--devtools")) {
    sets.emplace_back("DevTools=1");
  }
  TCollectRules rules;
  for (std::string pattern; TakeOption(args, "--exclude", pattern);) {
    if (pattern.empty()) {
      throw TUsageError{"--exclude needs a pattern"};
    }
    rules.Exclusions.Patterns.push_back(pattern);
  }
  std::string configPath;
  const bool hasConfig = TakeOption(args, "--config", configPath);
  std::string root;
  const bool hasRoot = TakeOption(args, "--root", root);
  std::string runtimePath;
  // Without --runtime the path stays empty, so the runtime beside the tool is looked up further
  // down.
  if (!TakeOption(args, "--runtime", runtimePath)) {
    runtimePath.clear();
  }
  rules.AllowOutside = TakeFlag(args, "--allow-outside-links");
  rules.FollowLinks = TakeFlag(args, "--follow-links");
  rules.Exclusions.IncludeHidden = TakeFlag(args, "--include-hidden");
  const bool strict = TakeFlag(args, "--strict");
  const bool keepSymbols = TakeFlag(args, "--no-strip");
  std::string mtimeText;
  std::optional<std::int64_t> mtime;
  if (TakeOption(args, "--mtime", mtimeText)) {
    try {
      mtime = ParseTimeArgument(mtimeText);
    } catch (const std::invalid_argument &e) {
      throw TUsageError{std::string("--mtime: ") + e.what()};
    }
  }
  // Every option must have been taken out by now, leaving only the site folder.
  ExpectArgs(args, 1);
  if (!hasOutput || output.empty()) {
    throw TUsageError{"missing -o APP"};
  }
  std::vector<std::pair<std::string, std::string>> settings;
  for (const std::string &set : sets) {
    // The line is split at the first '=', so a value may contain '='. A key may not start with '['
    // or ';', where an INI reader would see a section or a comment, and no line breaks are
    // allowed. For example, "AppTheme=Dark" gives the key "AppTheme"; "=x" and "AppTheme" are
    // refused.
    const std::size_t eq = set.find('=');
    const std::string key = eq == std::string::npos ? set : set.substr(0, eq);
    if (eq == std::string::npos || key.empty() || key.find_first_of("\r\n") != std::string::npos ||
        key.front() == '[' || key.front() == ';' || set.find_first_of("\r\n") != std::string::npos) {
      throw TUsageError{"--set needs KEY=VALUE on one line, got '" + set + "'"};
    }
    settings.emplace_back(key, set.substr(eq + 1));
  }
  std::vector<std::string> warnings;
  const auto note = [](const std::string &text) { std::fprintf(stderr, "velmora-pack build: %s\n", text.c_str()); };

  // The runtime, first: a build it cannot carry stops before any work.
  if (runtimePath.empty()) {
    // The runtime is read before the site is collected, so a runtime the build cannot use stops it
    // before any work.
    runtimePath = RuntimeBesideTool();
  }
  std::unique_ptr<sys::TMappedFile> runtime;
  try {
    runtime = std::make_unique<sys::TMappedFile>(runtimePath);
  } catch (const std::exception &e) {
    throw std::runtime_error(std::string("cannot read the runtime ") + e.what());
  }
  // The app is made from a stripped copy unless the author keeps the
  // symbols; the copy must still carry what the runtime's own sections say.
  if (!keepSymbols) {
    // StrippedRuntime returns null when no stripped copy is made; it adds its own warnings to the
    // list.
    if (std::unique_ptr<sys::TMappedFile> stripped = StrippedRuntime(runtimePath, runtime->Bytes(), warnings)) {
      // If the original runtime carries a password check and the stripped copy lost it, the build
      // stops rather than ship a runtime that cannot be checked.
      const bool checked = MakeAppLayout(runtime->Bytes(), runtimePath)->PasswordCheck().has_value();
      if (checked && !MakeAppLayout(stripped->Bytes(), runtimePath)->PasswordCheck()) {
        throw std::runtime_error("strip removed the package password check from the runtime " + runtimePath +
                                 "; give --no-strip to build from it as it is");
      }
      runtime = std::move(stripped);
    }
  }
  const std::unique_ptr<TAppLayout> appender = MakeAppLayout(runtime->Bytes(), runtimePath);
  // Three outcomes: no check at all, or a check that cannot be read, both only warned about; a
  // check that reads but does not match is an error.
  const auto check = appender->PasswordCheck();
  if (!check) {
    warnings.push_back(runtimePath + " carries no package password check (a runtime from before it); whether it " +
                       "reads the package cannot be told");
  } else {
    const auto bytes = *check;
    const auto matches =
        PasswordCheckMatches(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), password);
    if (!matches) {
      warnings.push_back(runtimePath + ": the package password check cannot be read; whether the runtime reads " +
                         "the package cannot be told");
    } else if (!*matches) {
      throw std::runtime_error(
          runtimePath + " was built for another package password" +
          (passwordGiven ? " than --password gives" : " than this tool's") +
          ": the app could not read its own package and would show an empty window. Leave out --password to use "
          "the runtime's own, or give --runtime a runtime built with that password (-DVELMORA_PACKAGE_PASSWORD)");
    }
  }

  // The site folder and its files.
  const fs::path siteDir = PathFromUtf8(args[0]);
  std::error_code ec;
  // The error_code form turns a missing path into a not-found status, so exists gives the first
  // message.
  const fs::file_status status = fs::status(siteDir, ec);
  if (!fs::exists(status)) {
    throw std::runtime_error(args[0] + ": no such folder");
  }
  if (!fs::is_directory(status)) {
    throw std::runtime_error(args[0] + ": not a folder");
  }
  if (!hasRoot) {
    // The name is taken from the canonical path, so "." or a trailing slash still yields the
    // folder's real name.
    root = fs::canonical(siteDir).filename().string();
  }
  if (const std::string problem = EntryNameProblem(root); !problem.empty()) {
    throw std::runtime_error("root name '" + root + "' cannot be stored: " + problem);
  }
  // The root is one path component in the package, so slashes and dot names are refused.
  if (root.find('/') != std::string::npos || root == "." || root == "..") {
    throw std::runtime_error("root name '" + root + "' must be a single folder name");
  }
  rules.SiteRoot = fs::canonical(siteDir);
  // Empty when the output does not exist yet; then nothing is left out as the app being written.
  rules.Own = FileIdentity(PathFromUtf8(output));
  TSiteCollector collector(std::move(rules));
  collector.Collect(siteDir, root + "/");
  std::vector<TSiteFile> &files = collector.Files;
  for (const std::string &text : collector.Notes) {
    note(text);
  }
  if (!collector.LeftOut.empty()) {
    std::sort(collector.LeftOut.begin(), collector.LeftOut.end());
    std::string sample;
    // The note shows the first three names in sorted order.
    for (std::size_t i = 0; i < collector.LeftOut.size() && i < 3; ++i) {
      sample += (i > 0 ? ", " : "") + collector.LeftOut[i];
    }
    note("left out " + std::to_string(collector.LeftOut.size()) + " hidden or tool files and folders (" + sample +
         (collector.LeftOut.size() > 3 ? ", ..." : "") + "); --include-hidden packs them");
  }
  warnings.insert(warnings.end(), collector.Warnings.begin(), collector.Warnings.end());
  // Sorting by name makes the entry order independent of the order the folder listing returns.
  std::sort(files.begin(), files.end(), [](const TSiteFile &a, const TSiteFile &b) { return a.Name < b.Name; });
  std::unordered_map<std::string, const TSiteFile *> lowerNames;
  for (const TSiteFile &file : files) {
    // The map keeps the first name of each lowercased spelling, so the warning names the earlier
    // and then the later file of the pair.
    if (const auto [it, added] = lowerNames.emplace(AsciiLower(file.Name), &file); !added) {
      warnings.push_back("'" + it->second->Name + "' and '" + file.Name +
                         "' differ only in letter case; the app finds only the latter");
    }
  }
  const auto inPackage = [&](const std::string &path) {
    // Lookups ignore letter case, and the configuration entry counts as present, since build
    // always writes it.
    return lowerNames.contains(AsciiLower(path)) || AsciiLower(path) == ConfigEntryName;
  };

  // The configuration: the author's file with the --set values, the root
  // folder's name unless it says otherwise, and the site's index.html as the
  // start page when none is given.
  TConfigText config(hasConfig ? ReadConfigFile(configPath) : std::string());
  for (auto &[key, value] : settings) {
    // Known keys are stored in their canonical spelling. Unknown keys keep the author's spelling,
    // and ConfigWarnings reports them.
    if (const auto id = FindConfigKey(key)) {
      key = ConfigKey(*id).Name;
    }
    config.Set(ConfigSection, key, value);
  }
  // The folders of the app's web data are named by its AppId: the author's,
  // else the one of the app this build replaces (a rebuild keeps its
  // users' data), else a new one that the author is told to keep.
  std::string appIdNote;
  const std::string_view appIdKey = ConfigKey(TConfigKeyId::AppId).Name;
  // Only a configuration without an AppId takes one from the app at the output path, or a new one.
  if (!config.Has(ConfigSection, appIdKey)) {
    if (const std::optional<std::string> previous = AppIdOfApp(output, password)) {
      config.Set(ConfigSection, appIdKey, *previous);
      appIdNote = "AppId " + *previous + ", kept from the app replaced";
    } else {
      const std::string id = NewAppId();
      config.Set(ConfigSection, appIdKey, id);
      appIdNote = "AppId " + id + ", new: keep it (--set AppId=" + id + ", or the line AppId=" + id +
                  " in the configuration) so that a build from elsewhere finds the "
                  "same stored data";
    }
  }
  const std::string_view rootKey = ConfigKey(TConfigKeyId::RootDirName).Name;
  // An explicit RootDirName in the configuration wins over --root; the mismatch warning below
  // reports when they differ.
  if (!config.Has(ConfigSection, rootKey)) {
    config.Set(ConfigSection, rootKey, root);
  }
  const std::string_view indexKey = ConfigKey(TConfigKeyId::IndexPage).Name;
  if (!config.Has(ConfigSection, indexKey)) {
    // The current text is parsed again to get RootDirName as the app will read it, which may
    // differ from --root.
    TMemIniFile current;
    current.LoadFromBytes(AsBytes(config.Bytes()));
    if (const std::string start = TAppConfig(current).RootDirName() + "/index.html"; inPackage(start)) {
      config.Set(ConfigSection, indexKey, start);
      note("IndexPage is not set: the app starts at '" + start + "'");
    }
  }
  const std::string configBytes = config.Bytes();
  TMemIniFile ini;
  ini.LoadFromBytes(AsBytes(configBytes));
  const std::string storedRoot = TAppConfig(ini).RootDirName();
  // Pages are checked against storedRoot, the root the app will use, not against the folder they
  // were stored under.
  if (storedRoot != root) {
    warnings.push_back("RootDirName is '" + storedRoot + "' but the site's files are stored under '" + root + "/'");
  }
  for (std::string &warning : ConfigWarnings(config, ini, inPackage)) {
    warnings.push_back(std::move(warning));
  }

  // The app: the runtime's part, then the package entry by entry as it is
  // written, then the section tables; only the central directory of the
  // package is held in memory.
  TAtomicFile app(output);
  std::uint64_t packageSize = 0;
  // Only package bytes are counted here, so packageSize leaves out the runtime part written by
  // WriteHead.
  const auto writePackage = [&](std::span<const std::byte> bytes) {
    app.Write(bytes);
    packageSize += bytes.size();
  };
  // Order matters: runtime head, package, tail, then the header rewritten at offset 0 once the
  // package size is known.
  appender->WriteHead([&](std::span<const std::byte> bytes) { app.Write(bytes); });
  const auto random = MakeRandomSource();
  TPackageWriter writer(password, *random, writePackage);
  // The configuration entry is written first, stamped with --mtime or the current time.
  writer.Add(ConfigEntryName, AsBytes(configBytes), DosDateTimeOf(mtime.value_or(std::time(nullptr))));
  TProgress progress(files.size());
  std::uint64_t bytesRead = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TSiteFile &file = files[i];
    std::unique_ptr<sys::TMappedFile> mapped;
    try {
      mapped = std::make_unique<sys::TMappedFile>(file.Path.string());
    } catch (const std::exception &e) {
      throw std::runtime_error(std::string("cannot read ") + e.what());
    }
    // Template pages are scanned from the same mapped bytes that are packed, so each file is read
    // only once.
    if (IsTemplatePage(file.Name)) {
      const auto bytes = mapped->Bytes();
      for (std::string &warning :
           TemplateWarnings(file.Name, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                            storedRoot, inPackage)) {
        warnings.push_back(std::move(warning));
      }
    }
    // --mtime, when given, replaces every file's own time so that two builds of the same site give
    // the same bytes.
    writer.Add(file.Name, mapped->Bytes(), DosDateTimeOf(mtime.value_or(ModificationTime(file.Path))));
    bytesRead += mapped->Bytes().size();
    progress.Update(i + 1, bytesRead);
  }
  (void)writer.Finish();
  progress.Clear();
  try {
    appender->WriteTail(packageSize, [&](std::span<const std::byte> bytes) { app.Write(bytes); });
    app.WriteAt(0, appender->Header(packageSize));
  } catch (const EElfError &e) {
    throw std::runtime_error(runtimePath + ": " + e.what());
  }

  for (const std::string &warning : warnings) {
    Warn("build", warning);
  }
  // Under --strict the whole app has been written but not committed, so no app reaches the output
  // path.
  if (strict && !warnings.empty()) {
    throw std::runtime_error("--strict: " + std::to_string(warnings.size()) +
                             (warnings.size() == 1 ? " warning" : " warnings") + "; no app written");
  }
  app.Commit(AppMode);
  std::printf("%s: %zu files under %s/ and %s, package of %llu bytes\n", output.c_str(), files.size(), root.c_str(),
              std::string(ConfigEntryName).c_str(), static_cast<unsigned long long>(packageSize));
  if (!appIdNote.empty()) {
    std::printf("%s\n", appIdNote.c_str());
  }
  return ExitOk;
}

// ---- config and extract -----------------------------------------------------

// An app's package opened with the reader, as the runtime opens it.
struct TOpenedPackage {
  std::unique_ptr<TStream> Stream;
  TAbZipKit Kit;
  std::string LastFailure;
  bool Failed = false;

  // Opens the package as the runtime would. An empty package stops with the message the app itself
  // would show.
  TOpenedPackage(const std::string &path, const std::string &password) {
    Stream = OpenPackageStream(path);
    if (Stream->Size() == 0) {
      throw std::runtime_error(path + ": the site package is empty (the app shows \"" +
                               std::string(InvalidPackageText) + "\" and ends)");
    }
    Kit.SetPassword(password);
    try {
      Kit.SetStream(Stream.get());
    } catch (const std::exception &e) {
      throw std::runtime_error(path + ": " + e.what());
    }
    // The handler captures this, so the object must stay where it was built. Extraction failures
    // do not throw but set Failed, which callers check after each extraction.
    Kit.OnProcessItemFailure = [this](auto &, const archive::TAbZipItem &, auto, auto, int, std::string_view message) {
      Failed = true;
      LastFailure.assign(message);
    };
  }
};

std::optional<std::string> AppIdOfApp(const std::string &path, const std::string &password) {
  std::error_code ec;
  // A path that is not a regular file, such as a first build, has no AppId to keep.
  if (!fs::is_regular_file(PathFromUtf8(path), ec)) {
    return std::nullopt;
  }
  try {
    TOpenedPackage package(path, password);
    if (package.Kit.FindFile(ConfigEntryName) < 0) {
      return std::nullopt;
    }
    TMemoryStream bytes;
    package.Kit.ExtractToStream(ConfigEntryName, &bytes);
    TMemIniFile ini;
    ini.LoadFromBytes(bytes.Memory());
    const TAppConfig config(ini);
    // Only a well-formed AppId from a cleanly decoded configuration is kept; anything else means a
    // new AppId is made.
    if (package.Failed || !config.IsSet(TConfigKeyId::AppId) || !AppIdProblem(config.AppId()).empty()) {
      return std::nullopt;
    }
    return config.AppId();
  } catch (const std::exception &) {
    return std::nullopt; // not an app of this password: nothing to keep
  }
}

int RunConfig(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  const bool strict = TakeFlag(args, "--strict");
  ExpectArgs(args, 1);
  TOpenedPackage package(args[0], password);
  std::vector<std::string> warnings;
  // A missing entry is only warned about; every key then reports its default.
  if (package.Kit.FindFile(ConfigEntryName) < 0) {
    warnings.push_back("the package has no '" + std::string(ConfigEntryName) + "' entry: every key takes its default");
  }
  TMemoryStream bytes;
  package.Kit.ExtractToStream(ConfigEntryName, &bytes);
  if (package.Failed) {
    warnings.push_back("'" + std::string(ConfigEntryName) + "' cannot be decoded: " + package.LastFailure);
  }
  TMemIniFile ini;
  ini.LoadFromBytes(bytes.Memory());
  const TAppConfig config(ini);
  for (std::size_t i = 0; i < ConfigKeys.size(); ++i) {
    const auto id = static_cast<TConfigKeyId>(i);
    // Fixed column widths line the key, the source and the value up.
    std::printf("%-19s %-8s %s\n", std::string(ConfigKeys[i].Name).c_str(), config.IsSet(id) ? "package" : "default",
                config.ValueText(id).c_str());
  }
  // Standard output is flushed before the warnings go to standard error, so on a shared terminal
  // the table comes first.
  std::fflush(stdout);
  // The same bytes are decoded again as text so that the warnings can cite line numbers.
  const TConfigText text(TMemIniFile::DecodeText(bytes.Memory()));
  // Unlike build's lookup, this asks the archive reader itself, the way the app finds its entries.
  const auto inPackage = [&](const std::string &path) { return package.Kit.FindFile(path) >= 0; };
  for (std::string &warning : ConfigWarnings(text, ini, inPackage)) {
    warnings.push_back(std::move(warning));
  }
  // The pages' fragments, as the app would look for them.
  const archive::TAbZipArchive &archive = *package.Kit.Archive();
  // Each template page is extracted and scanned with the RootDirName the app would use.
  for (std::size_t i = 0; i < archive.Count(); ++i) {
    const std::string &name = archive.ItemList()[i].FileName();
    if (!IsTemplatePage(name)) {
      continue;
    }
    TMemoryStream page;
    package.Kit.ExtractToStream(name, &page);
    const auto memory = page.Memory();
    for (std::string &warning :
         TemplateWarnings(name, std::string_view(reinterpret_cast<const char *>(memory.data()), memory.size()),
                          config.RootDirName(), inPackage)) {
      warnings.push_back(std::move(warning));
    }
  }
  for (const std::string &warning : warnings) {
    Warn("config", warning);
  }
  if (strict && !warnings.empty()) {
    std::fprintf(stderr, "velmora-pack config: --strict: %zu %s\n", warnings.size(),
                 warnings.size() == 1 ? "warning" : "warnings");
    // Under --strict the exit code fails only after the table and every warning have been printed.
    return ExitFailure;
  }
  return ExitOk;
}

// Why an entry name would not land inside the target folder, or "".
std::string UnsafeNameProblem(std::string_view name) {
  // An empty string as the result means the name is acceptable.
  if (name.empty()) {
    return "the name is empty";
  }
  if (name.find('\0') != std::string_view::npos) {
    return "the name contains a NUL character";
  }
  if (name.front() == '/') {
    return "the name is an absolute path";
  }
  if (name.find('\\') != std::string_view::npos) {
    return "the name contains a backslash";
  }
  // The loop runs up to and including name.size(), so the last component is checked too. For
  // example, "a/../b" gives "a", "..", "b" and is refused, while "a..b" is one harmless component.
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") {
      return "the name has a '..' component and would land outside the folder";
    }
    start = end + 1;
  }
  return {};
}

// A file being extracted as the target of the reader: the bytes go to the
// temporary file as they are decoded.
class TAtomicFileStream final : public TStream {
public:
  explicit TAtomicFileStream(TAtomicFile &file) : FFile(file) {}
  // Extraction only writes to this stream, so reading always yields nothing.
  std::size_t Read(std::span<std::byte> /*buffer*/) override { return 0; }
  std::size_t Write(std::span<const std::byte> buffer) override {
    FFile.Write(buffer);
    FCount += static_cast<std::int64_t>(buffer.size());
    return buffer.size();
  }
  std::int64_t Seek(std::int64_t /*offset*/, TSeekOrigin /*origin*/) override { return FCount; }

private:
  TAtomicFile &FFile;
  std::int64_t FCount = 0;
};

int RunExtract(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  ExpectArgs(args, 2);
  TOpenedPackage package(args[0], password);
  archive::TAbZipArchive &archive = *package.Kit.Archive();
  // Entries that share their bytes come from a crafted archive: a few
  // kilobytes of them can stand for gigabytes. Nothing of it is written.
  if (const auto overlap = archive.FindOverlappingItems()) {
    const auto &[first, second] = *overlap;
    throw std::runtime_error(args[0] + ": entries '" + archive.ItemList()[first].FileName() + "' and '" +
                             archive.ItemList()[second].FileName() +
                             "' overlap in the archive; it is damaged or crafted, nothing was extracted");
  }
  const fs::path target = PathFromUtf8(args[1]);
  std::error_code ec;
  fs::create_directories(target, ec);
  // create_directories succeeds without doing anything when the folder exists, so a path that
  // exists but is not a folder is caught by the second test.
  if (ec || !fs::is_directory(target)) {
    throw std::runtime_error(args[1] + ": cannot make the folder" + (ec ? ": " + ec.message() : std::string()));
  }
  std::size_t extracted = 0;
  std::size_t refused = 0;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < archive.Count(); ++i) {
    const std::string &name = archive.ItemList()[i].FileName();
    // Refused names are counted apart from failures and never touch the disk.
    if (const std::string problem = UnsafeNameProblem(name); !problem.empty()) {
      std::fprintf(stderr, "velmora-pack extract: refused '%s': %s\n", name.c_str(), problem.c_str());
      ++refused;
      continue;
    }
    const fs::path path = target / name;
    try {
      // A name ending in '/' is a folder entry and only creates the folder.
      if (name.back() == '/') {
        fs::create_directories(path);
        continue;
      }
      // Decoded straight into a temporary file beside the target, renamed
      // over it only when the entry was decoded whole.
      fs::create_directories(path.parent_path());
      TAtomicFile file(path.string());
      TAtomicFileStream out(file);
      // A decoding failure arrives as a returned value; throwing it sends it to the same per-entry
      // handler as file errors.
      if (const auto failure = archive.ExtractItemTo(i, out)) {
        throw std::runtime_error(failure->Message);
      }
      file.Commit(ExtractedFileMode, false);
      ++extracted;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "velmora-pack extract: '%s': %s\n", name.c_str(), e.what());
      ++failed;
    }
  }
  std::printf("%zu files extracted to %s\n", extracted, args[1].c_str());
  // Any refused or failed entry makes the exit code a failure, after the count of files extracted
  // has been printed.
  if (refused + failed > 0) {
    std::fprintf(stderr, "velmora-pack extract: %zu entries refused, %zu failed\n", refused, failed);
    return ExitFailure;
  }
  return ExitOk;
}

} // namespace

std::string ReadConfigFile(const std::string &path) {
  try {
    const sys::TMappedFile file(path);
    // The file is decoded as text the same way the packed configuration is decoded.
    return TMemIniFile::DecodeText(file.Bytes());
  } catch (const std::exception &e) {
    throw std::runtime_error(std::string("cannot read the configuration: ") + e.what());
  }
}

std::string RuntimeBesideTool() {
  const std::string self = sys::ExecutablePath();
  if (self.empty()) {
    throw std::runtime_error("cannot find the runtime: the tool's own path is unknown; give --runtime PATH");
  }
  // The default runtime is the file named RuntimeFileName in the tool's own folder.
  return (PathFromUtf8(self).parent_path() / RuntimeFileName).string();
}

std::vector<TCommand> AppCommands() {
  // Each command is its name, usage line, help text and handler; the help text states what the
  // handler does, so a change to one should be reflected in the other.
  return {
      {"build",
       "SITE_DIR -o APP [--config FILE] [--set KEY=VALUE]... [--root NAME] [--runtime PATH] [--mtime TIME] "
       "[--exclude GLOB]... [--include-hidden] [--follow-links] [--allow-outside-links] [--strict] [--devtools] "
       "[--no-strip]",
       "Packs the folder SITE_DIR into a site package and writes the app APP: a copy\n"
       "of the runtime that carries the package. Every configuration key is checked\n"
       "(style names, border and window styles, sizes, the start page) and so is\n"
       "every template directive of the pages; problems are warnings.\n"
       "Left out: the app being written, any other app (an executable carrying a\n"
       "site package), hidden files and folders (names starting with \".\", such as\n"
       ".git, .hg, .svn, .DS_Store) and node_modules folders.\n"
       "  -o, --output APP  the app to write (written whole or not at all)\n"
       "  --config FILE     the configuration to start from (INI, section [Velmora])\n"
       "  --set KEY=VALUE   sets a configuration key (may be repeated); without\n"
       "                    IndexPage, ROOT/index.html is the start page when it exists\n"
       "  --root NAME       the name of the site's root folder in the package\n"
       "                    (default: SITE_DIR's own name); stored as RootDirName\n"
       "                    unless the configuration sets that key\n"
       "  --runtime PATH    the runtime to copy (default: velmora beside this tool);\n"
       "                    refused when it was built for another package password.\n"
       "                    A Linux runtime with symbols is copied stripped (binutils'\n"
       "                    strip); a warning says so when strip cannot do it\n"
       "  --no-strip        copies the runtime as it is, symbols and all (for debugging)\n"
       "  --mtime TIME      the time stamp of every entry, for reproducible apps:\n"
       "                    seconds since 1970 or YYYY-MM-DD[THH:MM[:SS]], both UTC\n"
       "                    (default: each file's modification time)\n"
       "  --exclude GLOB    leaves out matching files and folders (may be repeated).\n"
       "                    GLOB without \"/\" matches a name at any depth (*.map);\n"
       "                    with \"/\" the path inside SITE_DIR (docs/*.pdf), where\n"
       "                    *, ? and [...] never match \"/\"; a trailing \"/\" matches\n"
       "                    folders only (drafts/)\n"
       "  --include-hidden  packs hidden files and folders and node_modules too\n"
       "  --follow-links    follows links to folders inside SITE_DIR (a link back to\n"
       "                    a folder that holds it is not followed) and skips links\n"
       "                    that lead nowhere with a warning; without it such links\n"
       "                    are not followed, and a link that leads nowhere is an error\n"
       "  --allow-outside-links  packs what symbolic links lead to outside SITE_DIR;\n"
       "                    without it such a link is an error\n"
       "  --strict          every warning is an error: exit 1 and no app written\n"
       "  --devtools        the app offers the web inspector (F12) and writes the\n"
       "                    pages' console messages out (sets DevTools=1)\n" +
           std::string(PasswordHelp),
       RunBuild},
      {"config", "[--password PW] [--strict] APP",
       "Prints every configuration key with the value the app uses and whether it\n"
       "comes from the package or is the default; warns about keys that nothing\n"
       "reads, values of the wrong type or outside the key's range, style names\n"
       "that do not exist, an IndexPage that is not in the package and template\n"
       "directives that name no packed page.\n"
       "  --strict          exit 1 when there is a warning\n" +
           std::string(PasswordHelp),
       RunConfig},
      {"extract", "[--password PW] APP DIR",
       "Unpacks the site of APP (or a ZIP file) into DIR: the configuration as\n"
       "DIR/vel-config and the site under DIR/ROOT/. Entries whose names would land\n"
       "outside DIR (absolute, '..', backslashes) are refused and the rest\n"
       "extracted; each is written as it is decoded, and kept only when whole.\n"
       "An archive whose entries overlap is refused and nothing is written.\n"
       "Exit 1 when an entry was refused or failed.\n" +
           std::string(PasswordHelp),
       RunExtract},
  };
}

} // namespace velmora::pack
