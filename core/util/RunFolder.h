#pragma once

// The private folder of one run of the program inside the shared temporary
// folder. Temporary copies live in it, and programs started from a copy run
// in it, so no other user of the temporary folder can plant, swap or read
// what they use. A run that ends without its normal shutdown (killed, crashed)
// leaves its folder behind; a later start removes such folders.
//
// The folder's name tells whose it is:
//   velmora-<uid>-<pid namespace>-<pid>-<start time>-<6 letters>
// with the inode of the process's pid namespace (runs in other containers
// that share the temporary folder have process ids that mean nothing here)
// and the process's start time in clock ticks after boot (field 22 of
// /proc/<pid>/stat), so that another process that later gets the same id is
// not taken for the run that made the folder.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/TempCopies.h"

namespace velmora {

#ifdef _WIN32
// Windows has no user ids: the temporary folder is the user's own. 0 there.
using uid_t = std::uint32_t;
#endif

struct TRunIdentity {
  uid_t Uid = 0;
  pid_t Pid = 0;
  // 0 when the start time could not be read: then only the process id counts.
  std::uint64_t StartTime = 0;
  // 0 when it could not be read.
  std::uint64_t PidNamespace = 0;

  bool operator==(const TRunIdentity &) const = default;
};

// Whether the process of a run still runs.
using TRunAlive = std::function<bool(const TRunIdentity &run)>;

class TRunFolder {
public:
  static constexpr std::string_view NamePrefix = "velmora-";
  static constexpr std::size_t SuffixLength = 6;

  // Creates a new folder for this run in parentDir: made exclusively with
  // mkdir (a name that exists, a planted link included, is never used; a
  // new suffix is drawn), then checked through a descriptor opened without
  // following links to be a folder of this user, and given mode 0700 whatever
  // the umask. Raises EFCreateError when no folder can be made there.
  // suffixSource draws the 6 letters (by default from the secure random
  // source); tests give fixed ones.
  explicit TRunFolder(const std::string &parentDir, const TNameSource &suffixSource = {});
  TRunFolder(const TRunFolder &) = delete;
  TRunFolder &operator=(const TRunFolder &) = delete;
  // Removes the folder with whatever is still in it (Remove()).
  ~TRunFolder();

  // The folder, ending with "/".
  [[nodiscard]] const std::string &Path() const noexcept { return FPath; }
  // Removes everything in the folder and the folder itself, following no
  // link; true when it is gone. Later calls do nothing.
  bool Remove() noexcept;

  // This process: effective user, process id, start time and pid namespace.
  [[nodiscard]] static TRunIdentity ThisRun();
  // The name of a run folder for run with the given suffix.
  [[nodiscard]] static std::string NameOf(const TRunIdentity &run, std::string_view suffix);
  // The run that a folder name stands for; nullopt when the name does not
  // have the exact form above.
  [[nodiscard]] static std::optional<TRunIdentity> ParseName(std::string_view name);
  // Whether the run's process still runs: a process with its id exists and,
  // when both start times are known, started at the recorded time.
  [[nodiscard]] static bool IsRunAlive(const TRunIdentity &run);

  // Removes from parentDir the run folders of this user whose process has
  // ended. Only entries that are folders themselves (not links), owned by the
  // effective user and named for a run of that user in this pid namespace
  // are looked at; their contents are removed without following links.
  // Returns the names removed. alive defaults to IsRunAlive.
  static std::vector<std::string> SweepStale(const std::string &parentDir, const TRunAlive &alive = {});

private:
  std::string FPath;
  bool FRemoved = false;
};

} // namespace velmora
