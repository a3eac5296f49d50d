#pragma once

// The list of temporary copies that the program hands to other programs
// (documents opened for the user, executables linked from a page), and the
// private folder of the run that holds them. Every copy is deleted when the
// list is destroyed at the end of the process, and then the folder.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/RunFolder.h"

namespace velmora {

class TTemporalFiles {
public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  // Pauses for the given time between two rounds of deletion attempts.
  using TWait = std::function<void(std::chrono::milliseconds)>;

  // Linux unlinks a file that another program holds open or runs at once, so
  // a file that survives an attempt is almost always one that can never be
  // deleted (a folder that forbids it, an immutable file). Files that resist
  // are retried together, RetryDelay apart, until one deadline for the whole
  // list has passed: a run with several such files still ends within about
  // DefaultDeadline.
  static constexpr std::chrono::milliseconds DefaultDeadline{10000};
  static constexpr std::chrono::milliseconds RetryDelay{100};

  TTemporalFiles();
  // For tests: another deadline, clock and pause (the default ones are the
  // steady clock and a sleep).
  TTemporalFiles(std::chrono::milliseconds deadline, TClock clock, TWait wait);
  TTemporalFiles(const TTemporalFiles &) = delete;
  TTemporalFiles &operator=(const TTemporalFiles &) = delete;
  // Deletes every listed file, then the run folder with whatever the
  // programs started from it left there.
  ~TTemporalFiles();

  // Appends path unless the list already holds it. Two paths are the same
  // entry when they are equal without regard to the case of the ASCII letters
  // A-Z (other characters are compared as they are).
  void Add(const std::string &path);

  // The private folder of this run (ending with "/"), made inside parentDir
  // at the first call; later calls answer the same folder. Raises
  // EFCreateError when it cannot be made.
  const std::string &RunFolder(const std::string &parentDir);
  // The run folder, or empty when none has been made.
  [[nodiscard]] std::string RunFolderPath() const { return FRunFolder ? FRunFolder->Path() : std::string(); }

  [[nodiscard]] const std::vector<std::string> &Files() const noexcept { return FFileList; }

private:
  void DeleteFiles() const;

  std::vector<std::string> FFileList;
  std::unique_ptr<TRunFolder> FRunFolder;
  std::chrono::milliseconds FDeadline;
  TClock FClock;
  TWait FWait;
};

// The program's list, created during start-up and destroyed at the end.
extern std::unique_ptr<TTemporalFiles> TemporalFiles;

} // namespace velmora
