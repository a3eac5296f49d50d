// velmora-pack deb: a Debian package of an app, with its desktop entry and
// icon, depending on the shared libraries the runtime needs.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#else
#include <process.h>
#endif

#include "Commands.h"
#include "ExeResources.h"
#include "archive/AbZipKit.h"
#include "site/AppConfig.h"
#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "site/IniFile.h"
#include "util/Ascii.h"
#include "util/Stream.h"

namespace velmora::pack {

namespace {

namespace fs = std::filesystem;

// Wraps text in single quotes for the shell, and each embedded quote is written as '\'' (close,
// escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string Quote(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

struct TToolResult {
  int Exit = -1;
  std::string Out;
};

// Runs a shell command line; its standard output and exit code.
TToolResult RunTool(const std::string &command) {
  TToolResult result;
#ifdef _WIN32
  (void)command;
  throw std::runtime_error("Debian packages are made on Linux");
#else
  // popen runs the line through the shell, and its standard output is read to the end in 4 KiB
  // pieces. The unique_ptr closes the pipe if reading throws.
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) {
    throw std::runtime_error("cannot run " + command);
  }
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) {
    result.Out.append(buffer.data(), n);
  }
  // release hands the pipe to this pclose so its status can be read. A command that does not exit
  // normally, as when killed by a signal, reports -1.
  const int status = ::pclose(pipe.release());
  result.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
#endif
}

// Drops trailing newlines, spaces and CRs, so a tool's one-line answer such as "amd64\n" becomes
// "amd64".
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// A package name by Debian's rules: lower-case letters, digits, "+", "-"
// and ".", at least two, starting with a letter or digit.
std::string NameProblem(const std::string &name) {
  // Returns the first rule the name breaks, or an empty string when it keeps all of them.
  if (name.size() < 2) {
    return "needs at least two characters";
  }
  if (!std::isalnum(static_cast<unsigned char>(name[0]))) {
    return "must start with a letter or digit";
  }
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
      return "may hold only a-z, 0-9, '+', '-' and '.'";
    }
  }
  return "";
}

// Lower-cases the file name without its last extension and turns each run of other characters into
// one "-", with none at the start or end. For example, "My App_2.exe" gives "my-app-2". RunDeb
// still checks the result with NameProblem.
std::string NameFromFile(const std::string &path) {
  std::string name;
  for (const char c : fs::path(path).stem().string()) {
    const char lower = AsciiLower(c);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '+' || lower == '.') {
      name += lower;
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && name.back() == '-') {
    name.pop_back();
  }
  return name;
}

// A version must start with a digit and then hold only letters, digits, '.', '+', '~' and '-'.
// "1.0~rc1" passes; "v1" and "" do not.
bool VersionIsValid(const std::string &version) {
  if (version.empty() || !std::isdigit(static_cast<unsigned char>(version[0]))) {
    return false;
  }
  return std::all_of(version.begin(), version.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '~' || c == '-';
  });
}

// The package of the app, read as the runtime reads it.
struct TAppPackage {
  std::unique_ptr<TStream> Stream;
  archive::TAbZipKit Kit;
  TMemIniFile Ini;

  // The package is opened as a file resource of the package type and name. A missing resource or
  // an ELF error becomes a "not an app" error naming the path. The configuration entry is loaded
  // into Ini at once, for TAppConfig to read.
  TAppPackage(const std::string &path, const std::string &password) {
    try {
      Stream = sys::OpenFileResource(path, PackageResourceType, PackageResourceName);
    } catch (const EResNotFound &) {
      throw std::runtime_error(path + ": not an app (it carries no site package)");
    } catch (const EElfError &e) {
      throw std::runtime_error(path + ": not an app (" + e.what() + ")");
    } catch (const std::exception &e) {
      throw std::runtime_error(path + ": " + e.what());
    }
    Kit.SetPassword(password);
    Kit.SetStream(Stream.get());
    Ini.LoadFromBytes(Bytes(std::string(ConfigEntryName)));
  }

  // Decodes one entry fully into memory and copies it out; callers take an empty result as a
  // missing entry.
  std::vector<std::byte> Bytes(const std::string &name) {
    TMemoryStream memory;
    Kit.ExtractToStream(name, &memory);
    const auto bytes = memory.Memory();
    return {bytes.begin(), bytes.end()};
  }
};

// Creates any missing parent folders and writes the text in binary mode so no line endings change.
// The mode is set afterwards. A stream failure at any step shows up once close has run.
void WriteFile(const fs::path &path, const std::string &text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
  fs::permissions(path, mode);
}

// The libraries that the app's executable needs, as the package's
// dependencies: dpkg-shlibdeps reads the NEEDED entries and maps each library
// to the package (and least version) that provides it.
std::string ComputeDepends(const fs::path &executable, const fs::path &work) {
  // dpkg-shlibdeps needs a debian/control in its working folder, so a minimal one is written and
  // removed afterwards. Its answer is the text after shlibs:Depends= up to the end of that line.
  WriteFile(work / "debian/control", "Source: app\n\nPackage: app\nArchitecture: any\n");
  const TToolResult r = RunTool("cd " + Quote(work.string()) + " && dpkg-shlibdeps -O " +
                                Quote(fs::absolute(executable).string()) + " 2>&1");
  fs::remove_all(work / "debian");
  const std::string prefix = "shlibs:Depends=";
  const std::size_t at = r.Out.find(prefix);
  if (r.Exit != 0 || at == std::string::npos) {
    throw std::runtime_error("cannot compute the dependencies (dpkg-shlibdeps, package dpkg-dev): " + Trimmed(r.Out));
  }
  return Trimmed(r.Out.substr(at + prefix.size(), r.Out.find('\n', at) - at - prefix.size()));
}

// Options are taken before ExpectArgs, which then refuses anything left but the app path. The
// name, version and maintainer are all checked before the app is opened.
int RunDeb(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  std::string name;
  const bool hasName = TakeOption(args, "--name", name);
  std::string version = "1.0";
  TakeOption(args, "--version", version);
  std::string maintainer;
  const bool hasMaintainer = TakeOption(args, "--maintainer", maintainer);
  std::string output;
  const bool hasOutput = TakeOption(args, "-o", output) || TakeOption(args, "--output", output);
  ExpectArgs(args, 1);
  const std::string app = args[0];
  if (!hasName) {
    name = NameFromFile(app);
  }
  if (const std::string problem = NameProblem(name); !problem.empty()) {
    throw TUsageError{"package name '" + name + "' " + problem + "; give --name"};
  }
  if (!VersionIsValid(version)) {
    throw TUsageError{"version '" + version +
                      "' must start with a digit and hold only A-Z, a-z, 0-9, '.', '+', "
                      "'~' and '-'"};
  }
  if (!hasMaintainer) {
    const char *fullName = std::getenv("DEBFULLNAME");
    const char *email = std::getenv("DEBEMAIL");
    if (email == nullptr || *email == '\0') {
      throw TUsageError{"give --maintainer 'Name <address>' (or set DEBEMAIL and DEBFULLNAME)"};
    }
    maintainer = std::string(fullName != nullptr && *fullName != '\0' ? fullName : email) + " <" + email + ">";
  }
  // The maintainer goes verbatim into single-line control and changelog fields, so it needs the
  // angle brackets and no line break.
  if (maintainer.find('<') == std::string::npos || maintainer.find('>') == std::string::npos ||
      maintainer.find_first_of("\r\n") != std::string::npos) {
    throw TUsageError{"--maintainer needs 'Name <address>'"};
  }

  TAppPackage package(app, password);
  const TAppConfig config(package.Ini);
  const std::string title = config.AppTitle().empty() ? name : config.AppTitle();
  // The title goes into single-line desktop and control fields, where a line break would split the
  // field.
  if (title.find_first_of("\r\n") != std::string::npos) {
    throw std::runtime_error("AppTitle holds a line break");
  }
  const std::string architecture = Trimmed(RunTool("dpkg --print-architecture").Out);
  if (architecture.empty()) {
    throw std::runtime_error("cannot tell the architecture (dpkg --print-architecture)");
  }
  if (!hasOutput) {
    // For example, name myapp and version 1.0 on amd64 give "myapp_1.0_amd64.deb".
    output = name + "_" + version + "_" + architecture + ".deb";
  }

  // The work folder is named by process id and emptied first. TRemove deletes it on every way out
  // of this function, exceptions included.
  const fs::path work = fs::temp_directory_path() / ("velmora-deb-" + std::to_string(::getpid()));
  fs::remove_all(work);
  struct TRemove {
    fs::path Path;
    ~TRemove() {
      std::error_code ec;
      fs::remove_all(Path, ec);
    }
  } removeWork{work};
  const fs::path root = work / "root";

  // The executable: the app as it is, under /usr/bin with the package's
  // name, which is also its window class.
  fs::create_directories(root / "usr/bin");
  fs::copy_file(app, root / "usr/bin" / name);
  fs::permissions(root / "usr/bin" / name, fs::perms(0755));
  // Without symbols and debugging data: the package section stays, and the
  // copy is read again to be sure of it.
  if (RunTool("strip --strip-all " + Quote((root / "usr/bin" / name).string()) + " 2>&1").Exit != 0) {
    throw std::runtime_error("cannot strip the app's copy (strip, package binutils)");
  }
  // An empty configuration entry from the stripped copy counts as a lost package.
  if (TAppPackage((root / "usr/bin" / name).string(), password).Bytes(std::string(ConfigEntryName)).empty()) {
    throw std::runtime_error("the stripped copy lost its site package");
  }

  // The icon: AppIcon from the package, as a theme icon of the app's name.
  std::string iconLine;
  std::string recommends;
  if (const std::string icon = config.AppIcon(); !icon.empty()) {
    // AppIcon is a path below the site's root folder inside the package. For example, RootDirName
    // "site" and AppIcon "icon.png" give "site/icon.png".
    const std::string packagePath = config.RootDirName() + "/" + icon;
    const std::vector<std::byte> bytes = package.Bytes(packagePath);
    if (bytes.empty()) {
      throw std::runtime_error("AppIcon names '" + packagePath + "', which the app does not hold");
    }
    const std::string text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    fs::path iconPath;
    // A PNG starts with the eight-byte signature and then the IHDR chunk, whose width and height
    // are big-endian 32-bit values at offsets 16 and 20. A square size from 16 to 512 goes in the
    // hicolor theme (48 by 48 under 48x48/apps); any other size goes in /usr/share/pixmaps.
    if (text.starts_with("\x89PNG\r\n\x1a\n") && text.size() >= 24) {
      const auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(text[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(text[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(text[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(text[at + 3]));
      };
      const unsigned width = be32(16);
      const unsigned height = be32(20);
      const std::string size = std::to_string(width) + "x" + std::to_string(height);
      iconPath = width == height && width >= 16 && width <= 512
                     ? root / "usr/share/icons/hicolor" / size / "apps" / (name + ".png")
                     : root / "usr/share/pixmaps" / (name + ".png");
    } else if (text.find("<svg") != std::string::npos) {
      iconPath = root / "usr/share/icons/hicolor/scalable/apps" / (name + ".svg");
      // The window draws an SVG icon through GdkPixbuf's SVG loader, a plugin
      // that no library dependency brings; without it the app keeps the
      // runtime's icon, so the loader is recommended, not required.
      recommends = "\nRecommends: librsvg2-common";
    } else {
      throw std::runtime_error("AppIcon '" + packagePath + "' is neither a PNG nor an SVG picture");
    }
    WriteFile(iconPath, text);
    iconLine = "Icon=" + name + "\n";
  }

  // Exec passes %U so the desktop hands the app the URLs it is opened with. StartupWMClass ties
  // windows of the class NAME to this entry.
  WriteFile(root / "usr/share/applications" / (name + ".desktop"),
            "[Desktop Entry]\nType=Application\nName=" + title + "\nExec=" + name + " %U\n" + iconLine +
                "Terminal=false\nCategories=Utility;\nStartupWMClass=" + name + "\n");
  WriteFile(root / "usr/share/doc" / name / "copyright",
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: " + name +
                "\n\nFiles: *\nCopyright: " + maintainer + "\nLicense: other\n The terms are the app author's.\n");
  WriteFile(root / "usr/share/doc" / name / "changelog",
            name + " (" + version + ") unstable; urgency=medium\n\n  * Packaged with velmora-pack.\n\n -- " +
                maintainer + "  Thu, 01 Jan 2026 00:00:00 +0000\n");
  // gzip -n leaves out the original name and time stamp and -9 compresses most; the file becomes
  // changelog.gz.
  if (RunTool("gzip -9n " + Quote((root / "usr/share/doc" / name / "changelog").string())).Exit != 0) {
    throw std::runtime_error("cannot compress the changelog (gzip)");
  }

  const std::string depends = ComputeDepends(root / "usr/bin" / name, work);
  // Installed-Size is the sum of the regular file sizes under root in KiB, rounded up, so 1025
  // bytes give 2. DEBIAN/control is written only after this sum, so it is not counted.
  std::uintmax_t bytes = 0;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      bytes += entry.file_size();
    }
  }
  WriteFile(root / "DEBIAN/control", "Package: " + name + "\nVersion: " + version + "\nArchitecture: " + architecture +
                                         "\nMaintainer: " + maintainer + "\nInstalled-Size: " +
                                         std::to_string((bytes + 1023) / 1024) + "\nDepends: " + depends + recommends +
                                         "\nSection: misc\nPriority: optional\nDescription: desktop app: " + title +
                                         "\n " + title + ", a web site shown as a desktop application.\n");
  // Every folder, root included, gets 0755, so the installed tree does not depend on the umask the
  // folders were created under.
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) {
      fs::permissions(entry.path(), fs::perms(0755));
    }
  }
  fs::permissions(root, fs::perms(0755));
  // --root-owner-group makes every file root-owned in the archive without running as root, and
  // -Zxz compresses with xz.
  const TToolResult built =
      RunTool("dpkg-deb --root-owner-group -Zxz --build " + Quote(root.string()) + " " + Quote(output) + " 2>&1");
  if (built.Exit != 0) {
    throw std::runtime_error("dpkg-deb failed: " + Trimmed(built.Out));
  }
  std::printf("%s: %s %s (%s), /usr/bin/%s, depends on %s\n", output.c_str(), name.c_str(), version.c_str(),
              architecture.c_str(), name.c_str(), depends.c_str());
  return ExitOk;
}

} // namespace

std::vector<TCommand> DebCommands() {
  return {
      {"deb", "APP [--name NAME] [--version V] [--maintainer 'NAME <ADDRESS>'] [-o FILE] [--password PW]",
       "Writes a Debian package of the app APP: the app as /usr/bin/NAME, a desktop\n"
       "entry with its title (AppTitle) and icon (AppIcon, a packaged PNG or SVG)\n"
       "whose window class is NAME, and a dependency on exactly the packages of the\n"
       "shared libraries the app needs (computed by dpkg-shlibdeps). Made with\n"
       "dpkg-deb; needs dpkg-dev.\n"
       "  --name NAME       the package and command name (default: APP's file name,\n"
       "                    lower case)\n"
       "  --version V       the package version (default 1.0)\n"
       "  --maintainer M    'Name <address>' (default: $DEBFULLNAME <$DEBEMAIL>)\n"
       "  -o, --output FILE the package to write (default NAME_V_ARCH.deb)\n" +
           std::string(PasswordHelp),
       RunDeb},
  };
}

} // namespace velmora::pack
