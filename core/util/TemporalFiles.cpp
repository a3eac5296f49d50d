#include "util/TemporalFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "util/Ascii.h"

#ifdef _WIN32
#include "util/WinText.h"
#endif

namespace velmora {

std::unique_ptr<TTemporalFiles> TemporalFiles;

namespace {

// The list holds UTF-8 paths; Windows would read a narrow path in its ANSI
// code page.
std::filesystem::path FsPath(const std::string &path) {
#ifdef _WIN32
  return {Utf8ToWide(path)};
#else
  return {path};
#endif
}

// Anything but a folder counts as a file here; a link is looked at itself, not
// at its target.
bool FileExists(const std::string &path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(FsPath(path), ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

} // namespace

TTemporalFiles::TTemporalFiles()
    : TTemporalFiles(
          DefaultDeadline, [] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

TTemporalFiles::TTemporalFiles(std::chrono::milliseconds deadline, TClock clock, TWait wait)
    : FDeadline(deadline), FClock(std::move(clock)), FWait(std::move(wait)) {}

TTemporalFiles::~TTemporalFiles() {
  try {
    DeleteFiles();
  } catch (...) {
    // Out of memory for the list of survivors: the folder goes below anyway.
  }
  FRunFolder.reset();
}

void TTemporalFiles::Add(const std::string &path) {
  const bool listed =
      std::any_of(FFileList.begin(), FFileList.end(), [&](const std::string &p) { return SameText(p, path); });
  if (!listed) {
    FFileList.push_back(path);
  }
}

const std::string &TTemporalFiles::RunFolder(const std::string &parentDir) {
  if (!FRunFolder) {
    FRunFolder = std::make_unique<TRunFolder>(parentDir);
  }
  return FRunFolder->Path();
}

// Rounds of deletion in the order of addition: a file that is already gone
// costs nothing, and a round in which every file went costs no pause. The
// files that resist are retried until the one deadline of the whole list.
void TTemporalFiles::DeleteFiles() const {
  std::vector<const std::string *> remaining;
  for (const auto &path : FFileList) {
    if (FileExists(path)) {
      remaining.push_back(&path);
    }
  }
  const auto start = FClock ? FClock() : std::chrono::steady_clock::time_point();
  while (!remaining.empty()) {
    std::erase_if(remaining, [](const std::string *path) {
      std::error_code ignored;
      std::filesystem::remove(FsPath(*path), ignored);
      return !FileExists(*path);
    });
    if (remaining.empty() || !FClock || FClock() - start >= FDeadline) {
      return;
    }
    if (FWait) {
      FWait(RetryDelay);
    }
  }
}

} // namespace velmora
