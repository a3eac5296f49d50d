// build, config and extract: make an app from a site folder, show its
// settings, and unpack it again.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "AtomicFile.h"
#include "Commands.h"
#include "ConfigText.h"
#include "ElfWriter.h"
#include "PackageSource.h"
#include "PackageWriter.h"
#include "archive/AbZipKit.h"
#include "site/AppConfig.h"
#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "site/IniFile.h"
#include "sys/ExeResources.h"
#include "sys/MappedFile.h"
#include "util/StrUtils.h"

namespace velmora::pack {

namespace {

namespace fs = std::filesystem;
using archive::TAbZipKit;

constexpr unsigned AppMode = 0755;
constexpr unsigned ExtractedFileMode = 0644;

void Warn(const char *command, const std::string &text) {
  std::fprintf(stderr, "velmora-pack %s: warning: %s\n", command, text.c_str());
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return AsciiLower(c); });
  return out;
}

// The package path that "vel://" followed by the index page asks for: the
// request after the scheme's colon, percent-decoded, without the slashes at
// both ends, cut at the query and the fragment.
std::string PackagePathOfIndexPage(std::string_view indexPage) {
  return TStrUtils::RemoveQueryFromUri(
      TStrUtils::RemoveSideSlashes(TStrUtils::UrlDecode("//" + std::string(indexPage))));
}

// What an author should hear about a configuration: keys that nothing reads,
// keys given twice, values of the wrong type, and an index page that is not in
// the package.
std::vector<std::string> ConfigWarnings(const TConfigText &text, const TMemIniFile &ini,
                                        const std::function<bool(const std::string &)> &inPackage) {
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
    if (key.Type != TConfigType::ctString && ini.ValueExists(ConfigSection, key.Name) && !config.IsSet(id)) {
      warnings.push_back(std::string(key.Name) + ": '" + ini.ReadString(ConfigSection, key.Name, "") +
                         "' is not an integer; the default " + config.ValueText(id) + " applies");
    }
  }
  const std::string indexPage = config.IndexPage();
  if (indexPage.empty()) {
    warnings.push_back("IndexPage is not set: the app opens 'vel://', which shows nothing");
  } else if (const std::string path = PackagePathOfIndexPage(indexPage); !inPackage(path)) {
    warnings.push_back("IndexPage '" + indexPage + "' is not in the package (no entry '" + path + "')");
  }
  return warnings;
}

// ---- build ------------------------------------------------------------------

struct TSiteFile {
  std::string Name; // package path
  fs::path Path;
};

// How build treats symbolic links: the site folder they must lead into, and
// whether links out of it are packed all the same.
struct TLinkRule {
  fs::path SiteRoot; // canonical
  bool AllowOutside = false;
};

// Whether a canonical path is the folder itself or lies under it.
bool IsInside(const fs::path &path, const fs::path &folder) {
  const auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

// A link whose resolved target lies outside the site folder would pack a file
// the author may not mean to ship (a key, a home folder): refused unless
// allowed. Links that lead nowhere are left to the caller's checks.
void CheckLink(const fs::path &link, const TLinkRule &rule) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(link, ec);
  if (ec || rule.AllowOutside || IsInside(resolved, rule.SiteRoot)) {
    return;
  }
  throw std::runtime_error(link.string() + ": a link that leads out of the site folder (to " + resolved.string() +
                           "); give --allow-outside-links to pack it");
}

void CollectFiles(const fs::path &folder, const std::string &prefix, std::vector<TSiteFile> &out,
                  const TLinkRule &links) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  const auto failed = [&](const fs::path &path) {
    return std::runtime_error(path.string() + ": cannot read the folder: " + ec.message());
  };
  if (ec) {
    throw failed(folder);
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path &path = it->path();
    const std::string name = prefix + path.filename().string();
    if (const std::string problem = EntryNameProblem(name); !problem.empty()) {
      throw std::runtime_error(path.string() + ": cannot be stored: " + problem);
    }
    const fs::file_status link = it->symlink_status(ec);
    const fs::file_status target = it->status(ec);
    if (fs::is_symlink(link)) {
      CheckLink(path, links);
    }
    if (fs::is_directory(target)) {
      if (fs::is_symlink(link)) {
        Warn("build", path.string() + ": a link to a folder; not followed");
      } else {
        CollectFiles(path, name + "/", out, links);
      }
    } else if (fs::is_regular_file(target)) {
      out.push_back({name, path});
    } else if (fs::is_symlink(link)) {
      throw std::runtime_error(path.string() + ": a link that leads nowhere");
    } else {
      throw std::runtime_error(path.string() + ": not a regular file");
    }
  }
  if (ec) {
    throw failed(folder);
  }
}

std::int64_t ModificationTime(const fs::path &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : std::time(nullptr);
}

std::string ReadConfigFile(const std::string &path) {
  try {
    const sys::TMappedFile file(path);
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
  return (fs::path(self).parent_path() / "velmora").string();
}

int RunBuild(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  std::string output;
  const bool hasOutput = TakeOption(args, "-o", output) || TakeOption(args, "--output", output);
  std::vector<std::string> sets;
  for (std::string set; TakeOption(args, "--set", set);) {
    sets.push_back(set);
  }
  std::string configPath;
  const bool hasConfig = TakeOption(args, "--config", configPath);
  std::string root;
  const bool hasRoot = TakeOption(args, "--root", root);
  std::string runtimePath;
  if (!TakeOption(args, "--runtime", runtimePath)) {
    runtimePath.clear();
  }
  const bool allowOutsideLinks = TakeFlag(args, "--allow-outside-links");
  std::string mtimeText;
  std::optional<std::int64_t> mtime;
  if (TakeOption(args, "--mtime", mtimeText)) {
    try {
      mtime = ParseTimeArgument(mtimeText);
    } catch (const std::invalid_argument &e) {
      throw TUsageError{std::string("--mtime: ") + e.what()};
    }
  }
  ExpectArgs(args, 1);
  if (!hasOutput || output.empty()) {
    throw TUsageError{"missing -o APP"};
  }
  std::vector<std::pair<std::string, std::string>> settings;
  for (const std::string &set : sets) {
    const std::size_t eq = set.find('=');
    const std::string key = eq == std::string::npos ? set : set.substr(0, eq);
    if (eq == std::string::npos || key.empty() || key.find_first_of("\r\n") != std::string::npos ||
        key.front() == '[' || key.front() == ';' || set.find_first_of("\r\n") != std::string::npos) {
      throw TUsageError{"--set needs KEY=VALUE on one line, got '" + set + "'"};
    }
    settings.emplace_back(key, set.substr(eq + 1));
  }

  // The site folder and its files.
  const fs::path siteDir(args[0]);
  std::error_code ec;
  const fs::file_status status = fs::status(siteDir, ec);
  if (!fs::exists(status)) {
    throw std::runtime_error(args[0] + ": no such folder");
  }
  if (!fs::is_directory(status)) {
    throw std::runtime_error(args[0] + ": not a folder");
  }
  if (!hasRoot) {
    root = fs::canonical(siteDir).filename().string();
  }
  if (const std::string problem = EntryNameProblem(root); !problem.empty()) {
    throw std::runtime_error("root name '" + root + "' cannot be stored: " + problem);
  }
  if (root.find('/') != std::string::npos || root == "." || root == "..") {
    throw std::runtime_error("root name '" + root + "' must be a single folder name");
  }
  std::vector<TSiteFile> files;
  CollectFiles(siteDir, root + "/", files, TLinkRule{fs::canonical(siteDir), allowOutsideLinks});
  std::sort(files.begin(), files.end(), [](const TSiteFile &a, const TSiteFile &b) { return a.Name < b.Name; });
  std::unordered_map<std::string, const TSiteFile *> lowerNames;
  for (const TSiteFile &file : files) {
    if (const auto [it, added] = lowerNames.emplace(AsciiLower(file.Name), &file); !added) {
      Warn("build", "'" + it->second->Name + "' and '" + file.Name +
                        "' differ only in letter case; the app finds only the latter");
    }
  }

  // The configuration: the author's file with the --set values, and the root
  // folder's name unless it says otherwise.
  TConfigText config(hasConfig ? ReadConfigFile(configPath) : std::string());
  for (auto &[key, value] : settings) {
    if (const auto id = FindConfigKey(key)) {
      key = ConfigKey(*id).Name;
    }
    config.Set(ConfigSection, key, value);
  }
  const std::string_view rootKey = ConfigKey(TConfigKeyId::RootDirName).Name;
  if (!config.Has(ConfigSection, rootKey)) {
    config.Set(ConfigSection, rootKey, root);
  }
  const std::string configBytes = config.Bytes();
  TMemIniFile ini;
  ini.LoadFromBytes(AsBytes(configBytes));
  if (const std::string stored = TAppConfig(ini).RootDirName(); stored != root) {
    Warn("build", "RootDirName is '" + stored + "' but the site's files are stored under '" + root + "/'");
  }
  for (const std::string &warning : ConfigWarnings(config, ini, [&](const std::string &path) {
         return lowerNames.contains(AsciiLower(path)) || AsciiLower(path) == ConfigEntryName;
       })) {
    Warn("build", warning);
  }

  // The package.
  const auto random = MakeRandomSource();
  TPackageWriter writer(password, *random);
  writer.Add(ConfigEntryName, AsBytes(configBytes), DosDateTimeOf(mtime.value_or(std::time(nullptr))));
  for (const TSiteFile &file : files) {
    std::unique_ptr<sys::TMappedFile> mapped;
    try {
      mapped = std::make_unique<sys::TMappedFile>(file.Path.string());
    } catch (const std::exception &e) {
      throw std::runtime_error(std::string("cannot read ") + e.what());
    }
    writer.Add(file.Name, mapped->Bytes(), DosDateTimeOf(mtime.value_or(ModificationTime(file.Path))));
  }
  const std::vector<std::byte> package = writer.Finish();

  // The app: the runtime with the package as its section.
  if (runtimePath.empty()) {
    runtimePath = RuntimeBesideTool();
  }
  std::unique_ptr<sys::TMappedFile> runtime;
  try {
    runtime = std::make_unique<sys::TMappedFile>(runtimePath);
  } catch (const std::exception &e) {
    throw std::runtime_error(std::string("cannot read the runtime ") + e.what());
  }
  if (!IsElfImage(runtime->Bytes())) {
    throw std::runtime_error(runtimePath + ": the runtime is not an ELF executable");
  }
  TAtomicFile app(output);
  try {
    WriteWithSection(runtime->Bytes(), ResourceSectionName(PackageResourceType, PackageResourceName), package,
                     [&](std::span<const std::byte> bytes) { app.Write(bytes); });
  } catch (const EElfError &e) {
    throw std::runtime_error(runtimePath + ": " + e.what());
  }
  app.Commit(AppMode);
  std::printf("%s: %zu files under %s/ and %s, package of %zu bytes\n", output.c_str(), files.size(), root.c_str(),
              std::string(ConfigEntryName).c_str(), package.size());
  return ExitOk;
}

// ---- config and extract -----------------------------------------------------

// An app's package opened with the reader, as the runtime opens it.
struct TOpenedPackage {
  std::unique_ptr<TStream> Stream;
  TAbZipKit Kit;
  std::string LastFailure;
  bool Failed = false;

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
    Kit.OnProcessItemFailure = [this](auto &, const archive::TAbZipItem &, auto, auto, int, std::string_view message) {
      Failed = true;
      LastFailure.assign(message);
    };
  }
};

int RunConfig(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  ExpectArgs(args, 1);
  TOpenedPackage package(args[0], password);
  if (package.Kit.FindFile(ConfigEntryName) < 0) {
    Warn("config", "the package has no '" + std::string(ConfigEntryName) + "' entry: every key takes its default");
  }
  TMemoryStream bytes;
  package.Kit.ExtractToStream(ConfigEntryName, &bytes);
  if (package.Failed) {
    Warn("config", "'" + std::string(ConfigEntryName) + "' cannot be decoded: " + package.LastFailure);
  }
  TMemIniFile ini;
  ini.LoadFromBytes(bytes.Memory());
  const TAppConfig config(ini);
  for (std::size_t i = 0; i < ConfigKeys.size(); ++i) {
    const auto id = static_cast<TConfigKeyId>(i);
    std::printf("%-19s %-8s %s\n", std::string(ConfigKeys[i].Name).c_str(), config.IsSet(id) ? "package" : "default",
                config.ValueText(id).c_str());
  }
  std::fflush(stdout);
  const TConfigText text(TMemIniFile::DecodeText(bytes.Memory()));
  for (const std::string &warning :
       ConfigWarnings(text, ini, [&](const std::string &path) { return package.Kit.FindFile(path) >= 0; })) {
    Warn("config", warning);
  }
  return ExitOk;
}

// Why an entry name would not land inside the target folder, or "".
std::string UnsafeNameProblem(std::string_view name) {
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
  const fs::path target(args[1]);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec || !fs::is_directory(target)) {
    throw std::runtime_error(args[1] + ": cannot make the folder" + (ec ? ": " + ec.message() : std::string()));
  }
  std::size_t extracted = 0;
  std::size_t refused = 0;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < archive.Count(); ++i) {
    const std::string &name = archive.ItemList()[i].FileName();
    if (const std::string problem = UnsafeNameProblem(name); !problem.empty()) {
      std::fprintf(stderr, "velmora-pack extract: refused '%s': %s\n", name.c_str(), problem.c_str());
      ++refused;
      continue;
    }
    const fs::path path = target / name;
    try {
      if (name.back() == '/') {
        fs::create_directories(path);
        continue;
      }
      // Decoded straight into a temporary file beside the target, renamed
      // over it only when the entry was decoded whole.
      fs::create_directories(path.parent_path());
      TAtomicFile file(path.string());
      TAtomicFileStream out(file);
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
  if (refused + failed > 0) {
    std::fprintf(stderr, "velmora-pack extract: %zu entries refused, %zu failed\n", refused, failed);
    return ExitFailure;
  }
  return ExitOk;
}

} // namespace

std::vector<TCommand> AppCommands() {
  return {
      {"build",
       "SITE_DIR -o APP [--config FILE] [--set KEY=VALUE]... [--root NAME] [--runtime PATH] [--mtime TIME] "
       "[--allow-outside-links]",
       "Packs the folder SITE_DIR into a site package and writes the app APP: a copy\n"
       "of the runtime that carries the package.\n"
       "  -o, --output APP  the app to write (written whole or not at all)\n"
       "  --config FILE     the configuration to start from (INI, section [Velmora])\n"
       "  --set KEY=VALUE   sets a configuration key (may be repeated)\n"
       "  --root NAME       the name of the site's root folder in the package\n"
       "                    (default: SITE_DIR's own name); stored as RootDirName\n"
       "                    unless the configuration sets that key\n"
       "  --runtime PATH    the runtime to copy (default: velmora beside this tool)\n"
       "  --mtime TIME      the time stamp of every entry, for reproducible apps:\n"
       "                    seconds since 1970 or YYYY-MM-DD[THH:MM[:SS]], both UTC\n"
       "                    (default: each file's modification time)\n"
       "  --allow-outside-links  packs the files that symbolic links lead to\n"
       "                    outside SITE_DIR; without it such a link is an error\n"
       "                    (links to folders are never followed)\n" +
           std::string(PasswordHelp),
       RunBuild},
      {"config", "[--password PW] APP",
       "Prints every configuration key with the value the app uses and whether it\n"
       "comes from the package or is the default; warns about keys that nothing\n"
       "reads, values of the wrong type and an IndexPage that is not in the package.\n" +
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
