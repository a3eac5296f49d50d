#pragma once

// The list of temporary copies that the program hands to other programs
// (documents opened for the user, executables linked from a page). Every copy
// is deleted when the list is destroyed at the end of the process.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TTemporalFiles {
public:
  // Pauses between two deletion attempts of the same file.
  using TWait = std::function<void()>;

  // A file that is still there after this many deletion attempts is left
  // behind. Linux unlinks a file that another program holds open or runs at
  // once, so a file that survives an attempt is almost always one that can
  // never be deleted (a folder that forbids it, an immutable file): 100
  // attempts 100 ms apart bound the wait for such a file to about 10 seconds.
  static constexpr int DefaultMaxAttempts = 100;
  static constexpr std::chrono::milliseconds RetryDelay{100};

  TTemporalFiles();
  // For tests: another bound and another pause (the default one sleeps for
  // RetryDelay).
  TTemporalFiles(int maxAttempts, TWait wait);
  TTemporalFiles(const TTemporalFiles &) = delete;
  TTemporalFiles &operator=(const TTemporalFiles &) = delete;
  // Deletes every listed file, in the order of addition.
  ~TTemporalFiles();

  // Appends path unless the list already holds it. Two paths are the same
  // entry when they are equal without regard to the case of the ASCII letters
  // A-Z (other characters are compared as they are).
  void Add(const std::string &path);

  [[nodiscard]] const std::vector<std::string> &Files() const noexcept { return FFileList; }

private:
  void DeleteFile(const std::string &path) const;

  std::vector<std::string> FFileList;
  int FMaxAttempts;
  TWait FWait;
};

// The program's list, created during start-up and destroyed at the end.
extern std::unique_ptr<TTemporalFiles> TemporalFiles;

} // namespace velmora
