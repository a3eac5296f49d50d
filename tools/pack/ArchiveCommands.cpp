// list, cat and test: read a package exactly as the runtime does.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "PackageSource.h"
#include "archive/AbExceptions.h"
#include "archive/AbZipKit.h"
#include "util/FileDescriptor.h"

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

// Standard output as the target of an extraction: the bytes go out as they
// are decoded.
class TStdoutStream final : public TStream {
public:
  std::size_t Read(std::span<std::byte> /*buffer*/) override { return 0; }
  std::size_t Write(std::span<const std::byte> buffer) override {
    if (!WriteAll(STDOUT_FILENO, buffer)) {
      throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    FCount += static_cast<std::int64_t>(buffer.size());
    return buffer.size();
  }
  std::int64_t Seek(std::int64_t /*offset*/, TSeekOrigin /*origin*/) override { return FCount; }

private:
  std::int64_t FCount = 0;
};

int RunCat(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  ExpectArgs(args, 2);
  TOpenedArchive zip(args[0], password);
  const std::string &name = args[1];
  const int index = zip.Kit.FindFile(name);
  if (index < 0) {
    std::fprintf(stderr, "velmora-pack cat: %s: no entry named '%s'\n", args[0].c_str(), name.c_str());
    return ExitNotFound;
  }
  std::fflush(stdout);
  TStdoutStream out;
  // Bytes decoded before a failure are written all the same.
  const auto failure = zip.Kit.Archive()->ExtractItemTo(static_cast<std::size_t>(index), out);
  if (failure) {
    std::fprintf(stderr, "velmora-pack cat: %s: %s: %s (code %d)\n", args[0].c_str(),
                 zip.Kit.Archive()->ItemList()[static_cast<std::size_t>(index)].FileName().c_str(),
                 failure->Message.c_str(), failure->ErrorCode);
    return ExitFailure;
  }
  return ExitOk;
}

int RunTest(std::vector<std::string> &args) {
  const std::string password = TakePassword(args);
  ExpectArgs(args, 1);
  TOpenedArchive zip(args[0], password);
  archive::TAbZipArchive &archive = *zip.Kit.Archive();
  std::size_t failures = 0;
  for (std::size_t i = 0; i < archive.Count(); ++i) {
    // Each entry is decoded through the reader's own fixed buffers and
    // dropped: memory stays the same whatever the entries' sizes.
    TNullStream sink;
    if (const auto failure = archive.ExtractItemTo(i, sink)) {
      ++failures;
      std::printf("%s: %s\n", archive.ItemList()[i].FileName().c_str(), failure->Message.c_str());
    }
  }
  if (failures == 0) {
    std::printf("No errors detected in %s (%zu entries).\n", args[0].c_str(), archive.Count());
    return ExitOk;
  }
  std::printf("%zu of %zu entries failed in %s.\n", failures, archive.Count(), args[0].c_str());
  return ExitFailure;
}

} // namespace

std::vector<TCommand> ArchiveCommands() {
  return {
      {"list", "[--password PW] ARCHIVE",
       std::string("Prints the name of every entry of ARCHIVE, in the order of its directory.\n") + PasswordHelp,
       RunList},
      {"cat", "[--password PW] ARCHIVE NAME",
       "Writes the plain bytes of the entry NAME to standard output as they are\n"
       "decoded (letter case of ASCII letters does not matter). Exit 1 when the\n"
       "entry cannot be decoded (the bytes decoded so far are still written, never\n"
       "more than the entry's declared size), 2 when there is no such entry.\n" +
           std::string(PasswordHelp),
       RunCat},
      {"test", "[--password PW] ARCHIVE",
       "Decodes every entry, checks its CRC-32 and its size against the directory,\n"
       "and prints one line per entry that fails, then a summary. Entries are\n"
       "decoded through a fixed buffer and not kept, so memory stays small\n"
       "whatever their size. Exit 1 when any entry failed.\n" +
           std::string(PasswordHelp),
       RunTest},
  };
}

} // namespace velmora::pack
