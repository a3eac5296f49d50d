/*
 * Writes and removes the per-user browser emulation value for one executable. Both functions open
 * the key under HKEY_CURRENT_USER through TRegKey, which closes the handle on every return path.
 * Both name the value by the executable's file name, converted to UTF-16. Writing never replaces a
 * value that exists, and removing ignores every failure.
 */
#ifdef _WIN32

#include "util/RegistryWin32.h"

#include <windows.h>

#include <system_error>

#include "util/SysExceptions.h"
#include "util/WinText.h"

namespace velmora {

namespace {

// An open registry key, closed with the object on every path.
class TRegKey {
public:
  TRegKey() = default;
  TRegKey(const TRegKey &) = delete;
  TRegKey &operator=(const TRegKey &) = delete;
  ~TRegKey() {
    if (FKey != nullptr) {
      RegCloseKey(FKey);
    }
  }
  HKEY *Out() noexcept { return &FKey; }
  [[nodiscard]] HKEY Get() const noexcept { return FKey; }

private:
  HKEY FKey = nullptr;
};

} // namespace

std::string BrowserEmulationValueName(std::string_view exePath) {
  // Both separators count, so "C:\app\run.exe" and "dir/run.exe" both give "run.exe"; a path
  // without one is returned whole.
  const std::size_t slash = exePath.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? exePath : exePath.substr(slash + 1));
}

void WriteBrowserEmulation(std::string_view exePath) {
  const std::wstring name = Utf8ToWide(BrowserEmulationValueName(exePath));
  TRegKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, BrowserEmulationKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
    return;
  }
  // A query with every output pointer null only tests whether the value exists, so a value of any
  // type or data counts as present.
  if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    return; // the user's or an earlier run's value stays as it is
  }
  const DWORD mode = BrowserEmulationMode;
  const LSTATUS status =
      RegSetValueExW(key.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&mode), sizeof mode);
  if (status != ERROR_SUCCESS) {
    // The message names the value in UTF-8 and adds the system's text for the failing status code.
    throw EInOutError("Failed to set data for '" + BrowserEmulationValueName(exePath) +
                          "': " + std::system_category().message(static_cast<int>(status)),
                      static_cast<int>(status));
  }
}

void RemoveBrowserEmulation(std::string_view exePath) noexcept {
  try {
    const std::wstring name = Utf8ToWide(BrowserEmulationValueName(exePath));
    TRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, BrowserEmulationKey, 0, KEY_ALL_ACCESS, key.Out()) != ERROR_SUCCESS) {
      return;
    }
    // A failed delete, including one for a value that is already missing, is ignored.
    RegDeleteValueW(key.Get(), name.c_str());
  } catch (...) {
    // Only the conversion can throw (out of memory); the value then stays.
  }
}

} // namespace velmora

#endif
