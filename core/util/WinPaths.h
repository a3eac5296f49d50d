#pragma once

// The user's temporary folder and the running executable on Windows, as UTF-8
// paths with backslashes. Windows builds only.

#ifdef _WIN32

#include <string>

namespace velmora {

// The temporary folder (GetTempPathW: TMP, TEMP, USERPROFILE, the Windows
// folder, in that order), ending with "\"; "" when the system gives none.
[[nodiscard]] std::string WindowsTempFolder();

// The full path of the running executable; "" when it cannot be read.
[[nodiscard]] std::string WindowsExecutablePath();

} // namespace velmora

#endif
