// The running executable and its resources on Windows: the package is an
// RCDATA resource of the image, read through the resource API from the image
// the loader has mapped, so it is never copied.
#ifdef _WIN32

#include "ExeResources.h"

#include <windows.h>

#include "site/ElfResources.h"
#include "util/WinPaths.h"
#include "util/WinText.h"

namespace velmora::sys {

std::string ExecutablePath() {
  return WindowsExecutablePath();
}

std::unique_ptr<TStream> OpenExeResource(std::string_view type, std::string_view name) {
  // The resource types this system stores by name; others are named types.
  const std::wstring wideType = Utf8ToWide(type);
  const std::wstring wideName = Utf8ToWide(name);
  const wchar_t *typeId = type == ResourceTypeRcData ? MAKEINTRESOURCEW(10) : wideType.c_str(); // RT_RCDATA
  const HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, wideName.c_str(), typeId);
  if (found == nullptr) {
    throw EResNotFound(name);
  }
  const HGLOBAL loaded = LoadResource(self, found);
  const void *bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    throw EResNotFound(name);
  }
  const DWORD size = SizeofResource(self, found);
  return std::make_unique<TReadOnlyMemoryStream>(std::span(static_cast<const std::byte *>(bytes), size));
}

} // namespace velmora::sys

#endif
