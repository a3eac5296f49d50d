/*
 * Checks whether an ELF runtime image still has symbol or debug sections and, outside Windows,
 * makes a stripped copy by running strip on the runtime's path into a randomly named temporary
 * file. CarriesSymbols decides whether StrippedRuntime does any work. RunStrip spawns strip and
 * waits for it, and TTemporaryFile removes the output and error files when StrippedRuntime
 * returns. Every failure becomes a warning and a null result.
 */
#include "RuntimeStrip.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "site/ElfResources.h"

#ifndef _WIN32
// Passed to posix_spawnp so strip inherits this process's environment, including the PATH it is
// searched on.
extern char **environ;
#endif

namespace velmora::pack {

namespace fs = std::filesystem;

bool CarriesSymbols(std::span<const std::byte> runtime) {
  if (!IsElfImage(runtime)) {
    return false;
  }
  // Any one of these sections is enough. A runtime with none of them counts as already stripped.
  for (const char *section : {".symtab", ".debug_info", ".debug_line", ".debug_str"}) {
    if (FindElfSection(runtime, section)) {
      return true;
    }
  }
  return false;
}

#ifdef _WIN32

std::unique_ptr<sys::TMappedFile> StrippedRuntime(const std::string &, std::span<const std::byte>,
                                                  std::vector<std::string> &) {
  return nullptr; // Linux runtimes are stripped where they are built
}

#else

namespace {

// Runs "strip --strip-all -o output input" (found on PATH) with its output
// and errors in errorsPath; its exit status, or a text for a failure to
// start it.
int RunStrip(const std::string &input, const std::string &output, const std::string &errorsPath, std::string &failure) {
  std::array<std::string, 5> args{"strip", "--strip-all", "-o", output, input};
  // Six slots for five arguments: the value-initialized last slot is the null terminator argv
  // needs. The pointers point into args, so args must outlive the spawn.
  std::array<char *, 6> argv{};
  for (std::size_t i = 0; i < args.size(); ++i) {
    argv[i] = args[i].data();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Runs after the open above, so stderr is duplicated from the errors file and both streams land
  // in it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = -1;
  const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    failure = std::string("cannot start strip: ") + std::strerror(started);
    return -1;
  }
  int status = 0;
  // Waits again only when a signal interrupted the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A strip killed by a signal gives -1, which the caller handles like a nonzero exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Removes its file when it goes.
class TTemporaryFile {
public:
  explicit TTemporaryFile(fs::path path) : FPath(std::move(path)) {}
  TTemporaryFile(const TTemporaryFile &) = delete;
  TTemporaryFile &operator=(const TTemporaryFile &) = delete;
  // The error_code overload keeps the destructor from throwing, for example when strip never
  // created its output file.
  ~TTemporaryFile() {
    std::error_code ec;
    fs::remove(FPath, ec);
  }
  [[nodiscard]] const fs::path &Path() const noexcept { return FPath; }

private:
  fs::path FPath;
};

} // namespace

std::unique_ptr<sys::TMappedFile> StrippedRuntime(const std::string &runtimePath, std::span<const std::byte> image,
                                                  std::vector<std::string> &warnings) {
  if (!CarriesSymbols(image)) {
    return nullptr;
  }
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) {
    warnings.push_back("no temporary folder to strip the runtime in (" + ec.message() +
                       "); the app carries the runtime's symbols (--no-strip says that is meant)");
    return nullptr;
  }
  std::random_device random;
  // The process id plus a random number keeps concurrent runs from sharing file names.
  const std::string stem = "velmora-pack-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  // Declared before strip runs, so both files are removed on every return path.
  const TTemporaryFile stripped(folder / (stem + ".runtime"));
  const TTemporaryFile errors(folder / (stem + ".errors"));
  std::string failure;
  const int exit = RunStrip(runtimePath, stripped.Path().string(), errors.Path().string(), failure);
  if (exit != 0) {
    // A non-empty failure means strip never started. Otherwise the text strip wrote to the errors
    // file explains the failure.
    if (failure.empty()) {
      std::error_code readError;
      failure = "strip failed";
      if (const std::uintmax_t size = fs::file_size(errors.Path(), readError); !readError && size > 0) {
        const sys::TMappedFile text(errors.Path().string());
        failure += ": " + std::string(reinterpret_cast<const char *>(text.Bytes().data()), text.Bytes().size());
        // Trims trailing line breaks so the warning suffix follows on the same line.
        while (!failure.empty() && (failure.back() == '\n' || failure.back() == '\r')) {
          failure.pop_back();
        }
      }
    }
    warnings.push_back(failure + " (binutils); the app carries the runtime's symbols (--no-strip says that is meant)");
    return nullptr;
  }
  // Mapped, the copy stays readable once its name is gone.
  return std::make_unique<sys::TMappedFile>(stripped.Path().string());
}

#endif

} // namespace velmora::pack
