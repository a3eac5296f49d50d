#pragma once

// Resources of ELF executables: the section ".rsrc.TYPE.NAME" of the file,
// mapped read-only without copying it.

#include <memory>
#include <string>
#include <string_view>

#include "MappedFile.h"

namespace velmora::sys {

// The running executable as the kernel knows it, valid even when the file has
// been renamed or replaced since the start.
inline constexpr char SelfExePath[] = "/proc/self/exe";

// The resolved path of the running executable ("" when it cannot be read).
[[nodiscard]] std::string ExecutablePath();

// A stream over the bytes of the resource section (TYPE, NAME) of the ELF file
// at path; only the section's pages are mapped. Raises EResNotFound when the
// file has no such section, EElfError when it is not a well-formed ELF file
// and EInOutError when it cannot be read.
[[nodiscard]] std::unique_ptr<TMappedFileStream> OpenFileResource(const std::string &path, std::string_view type,
                                                                  std::string_view name);

// The same for the running executable.
[[nodiscard]] std::unique_ptr<TStream> OpenExeResource(std::string_view type, std::string_view name);

} // namespace velmora::sys
