#include "util/TemporalFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

namespace velmora {

std::unique_ptr<TTemporalFiles> TemporalFiles;

namespace {

char FoldAscii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const std::string &a, const std::string &b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

// Anything but a folder counts as a file here; a link is looked at itself, not
// at its target.
bool FileExists(const std::string &path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

} // namespace

TTemporalFiles::TTemporalFiles()
    : TTemporalFiles(DefaultMaxAttempts, [] { std::this_thread::sleep_for(RetryDelay); }) {}

TTemporalFiles::TTemporalFiles(int maxAttempts, TWait wait) : FMaxAttempts(maxAttempts), FWait(std::move(wait)) {}

TTemporalFiles::~TTemporalFiles() {
  for (const auto &path : FFileList) {
    DeleteFile(path);
  }
}

void TTemporalFiles::Add(const std::string &path) {
  const bool listed =
      std::any_of(FFileList.begin(), FFileList.end(), [&](const std::string &p) { return SameIgnoringCase(p, path); });
  if (!listed) {
    FFileList.push_back(path);
  }
}

// Deletes, and while the file is still there pauses and tries again. A file
// that is already gone costs nothing; one that disappears at the first attempt
// costs no pause either.
void TTemporalFiles::DeleteFile(const std::string &path) const {
  for (int attempt = 1; FileExists(path); ++attempt) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (attempt >= FMaxAttempts || !FileExists(path)) {
      return;
    }
    if (FWait) {
      FWait();
    }
  }
}

} // namespace velmora
