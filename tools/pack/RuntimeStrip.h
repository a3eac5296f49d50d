#pragma once

// Apps are built from a stripped runtime: the symbol tables and debugging
// sections of a development build are no part of an app (they are most of
// its size) and tell its users nothing.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "MappedFile.h"

namespace velmora::pack {

// Whether an ELF runtime carries what strip removes (.symtab, .debug_*).
[[nodiscard]] bool CarriesSymbols(std::span<const std::byte> runtime);

// A stripped copy of the ELF runtime at runtimePath (image: its bytes),
// made with binutils' strip into a temporary file, mapped and the file
// removed; nullptr when the runtime needs none (not ELF, or stripped
// already). When strip is missing or fails, a warning says so and the result
// is nullptr: the app is then built from the runtime as it is.
[[nodiscard]] std::unique_ptr<sys::TMappedFile>
StrippedRuntime(const std::string &runtimePath, std::span<const std::byte> image, std::vector<std::string> &warnings);

} // namespace velmora::pack
