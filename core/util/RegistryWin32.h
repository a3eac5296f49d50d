#pragma once

// The per-user browser emulation value on Windows: the system's browser
// engine renders a program's pages in its newest standards mode only when the
// program's file name is listed under the engine's feature control key.
// Windows builds only.

#ifdef _WIN32

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Under HKEY_CURRENT_USER.
inline constexpr wchar_t BrowserEmulationKey[] =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
// The engine's code for its newest document mode, whatever the page declares.
inline constexpr std::uint32_t BrowserEmulationMode = 11001;

// The value's name for an executable: its file name without the folder.
[[nodiscard]] std::string BrowserEmulationValueName(std::string_view exePath);

// Creates the key when it is missing and writes the value (REG_DWORD 11001)
// unless one of that name exists already, whatever its data. Nothing happens
// when the key can neither be opened nor created; a value that cannot be
// written raises EInOutError naming it.
void WriteBrowserEmulation(std::string_view exePath);

// Deletes the value when the key and the value exist; the key stays.
void RemoveBrowserEmulation(std::string_view exePath) noexcept;

} // namespace velmora

#endif
