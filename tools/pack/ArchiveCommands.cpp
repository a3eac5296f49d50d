// list, cat and test: read a package exactly as the runtime does.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "PackageSource.h"
#include "archive/AbExceptions.h"
#include "archive/AbZipKit.h"

namespace velmora::pack {

namespace {

using archive::TAbZipKit;

// An archive opened for a command: a stream over the mapped ZIP file or app's
// package, and the reader. Names the file in every error.
struct TOpenedArchive {
  std::unique_ptr<TStream> Stream;
  TAbZipKit Kit;

  TOpenedArchive(const std::string &path, const std::string &password) {
    Stream = OpenPackageStream(path);
    Kit.SetPassword(password);
    try {
      Kit.SetStream(Stream.get());
    } catch (const std::exception &e) {
      throw std::runtime_error(path + ": " + e.what());
    }
  }
};

int RunList(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  ExpectArgs(args, 1);
  TOpenedArchive zip(args[0], password);
  for (const auto &item : zip.Kit.Archive()->ItemList()) {
    std::printf("%s\n", item.FileName().c_str());
  }
  return ExitOk;
}

// Writes a memory stream's bytes to standard output.
void WriteOut(const TMemoryStream &stream) {
  const auto bytes = stream.Memory();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    throw std::runtime_error("cannot write to standard output");
  }
  std::fflush(stdout);
}

int RunCat(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  ExpectArgs(args, 2);
  TOpenedArchive zip(args[0], password);
  const std::string &name = args[1];
  if (zip.Kit.FindFile(name) < 0) {
    std::fprintf(stderr, "velmora-pack cat: %s: no entry named '%s'\n", args[0].c_str(), name.c_str());
    return ExitNotFound;
  }
  bool failed = false;
  zip.Kit.OnProcessItemFailure = [&](auto &, const archive::TAbZipItem &item, auto, auto, int code,
                                     std::string_view message) {
    failed = true;
    std::fprintf(stderr, "velmora-pack cat: %s: %s: %.*s (code %d)\n", args[0].c_str(), item.FileName().c_str(),
                 static_cast<int>(message.size()), message.data(), code);
  };
  TMemoryStream out;
  zip.Kit.ExtractToStream(name, &out);
  WriteOut(out); // bytes delivered before a failure are still written
  return failed ? ExitFailure : ExitOk;
}

int RunTest(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  ExpectArgs(args, 1);
  TOpenedArchive zip(args[0], password);
  archive::TAbZipArchive &archive = *zip.Kit.Archive();
  std::size_t failures = 0;
  std::string lastMessage;
  zip.Kit.OnProcessItemFailure = [&](auto &, const archive::TAbZipItem &, auto, auto, int,
                                     std::string_view message) {
    ++failures;
    lastMessage.assign(message);
  };
  std::size_t tested = 0;
  for (std::size_t i = 0; i < archive.Count(); ++i) {
    const std::size_t before = failures;
    TMemoryStream out;
    archive.ExtractItemToStreamAt(i, &out);
    ++tested;
    if (failures != before) {
      std::printf("%s: %s\n", archive.ItemList()[i].FileName().c_str(), lastMessage.c_str());
    }
  }
  if (failures == 0) {
    std::printf("No errors detected in %s (%zu entries).\n", args[0].c_str(), tested);
    return ExitOk;
  }
  std::printf("%zu of %zu entries failed in %s.\n", failures, tested, args[0].c_str());
  return ExitFailure;
}

} // namespace

std::vector<TCommand> ArchiveCommands() {
  return {
      {"list", "[--password PW] ARCHIVE",
       std::string("Prints the name of every entry of ARCHIVE, in the order of its directory.\n") + PasswordHelp,
       RunList},
      {"cat", "[--password PW] ARCHIVE NAME",
       "Writes the plain bytes of the entry NAME to standard output (letter case of\n"
       "ASCII letters does not matter). Exit 1 when the entry cannot be decoded\n"
       "(the bytes decoded so far are still written), 2 when there is no such entry.\n" +
           std::string(PasswordHelp),
       RunCat},
      {"test", "[--password PW] ARCHIVE",
       "Decodes every entry in memory and prints one line per entry that fails,\n"
       "then a summary. Exit 1 when any entry failed.\n" +
           std::string(PasswordHelp),
       RunTest},
  };
}

} // namespace velmora::pack
