#ifdef _WIN32

#include "util/WinPaths.h"

#include <windows.h>

#include <string>

#include "util/WinText.h"

namespace velmora {

std::string WindowsTempFolder() {
  // MAX_PATH + 1 is the documented largest answer of GetTempPathW.
  std::wstring path(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  if (length == 0 || length > path.size()) {
    return {};
  }
  path.resize(length);
  if (path.back() != L'\\') {
    path += L'\\';
  }
  return WideToUtf8(path);
}

std::string WindowsExecutablePath() {
  // Long paths may exceed MAX_PATH: the buffer grows until the name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return {};
    }
    if (length < path.size()) {
      path.resize(length);
      return WideToUtf8(path);
    }
    if (path.size() >= 32768) {
      return {};
    }
    path.resize(path.size() * 2);
  }
}

} // namespace velmora

#endif
