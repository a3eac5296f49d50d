#include "ExeResources.h"

#include <climits>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "site/ElfResources.h"

namespace velmora::sys {

// The running executable of Windows and its resources are in
// ExeResourcesWin32.cpp.
#ifndef _WIN32
std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = readlink(SelfExePath, path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return {};
  }
  path.resize(static_cast<std::size_t>(n));
  return path;
}
#endif

std::unique_ptr<TMappedFileStream> OpenFileResource(const std::string &path, std::string_view type,
                                                    std::string_view name) {
  const TFileHandle file = TFileHandle::OpenRead(path);
  TElfFileRange range;
  {
    // The headers are read through a mapping of the whole file, which touches
    // only the pages they lie in; it is released once the section is found.
    const TMappedFile whole(file, 0, RegularFileSize(file, path), path);
    const auto found = FindElfSection(whole.Bytes(), ResourceSectionName(type, name));
    if (!found) {
      throw EResNotFound(name);
    }
    range = *found;
  }
  if (range.Size == 0) {
    return std::make_unique<TMappedFileStream>(nullptr);
  }
  return std::make_unique<TMappedFileStream>(std::make_unique<TMappedFile>(file, range.Offset, range.Size, path));
}

#ifndef _WIN32
std::unique_ptr<TStream> OpenExeResource(std::string_view type, std::string_view name) {
  return OpenFileResource(SelfExePath, type, name);
}
#endif

} // namespace velmora::sys
