#pragma once

// Temporary copies of packaged files, made so that no other user of the
// temporary folder can swap, read or redirect them.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// Writes bytes to a new file named dir, 10 random letters (from the system's
// secure random source) and extension, and returns its path. dir is used with
// or without its trailing "/"; extension carries its dot, or is empty.
//
// The file is created exclusively: a name that already exists, a symbolic link
// planted at it included, is never opened, written through or followed; a new
// random name is drawn instead. Only the owner may read and write it, and also
// execute it when executable is true (0600 / 0700, whatever the umask).
//
// An extension that contains "/" or NUL would leave the folder or cut the name:
// it is refused with EFCreateError, as is a folder where no file can be made.
// A failed write removes the half-written file and raises EWriteError.
//
// nameSource draws the name part before the extension; by default 10 random
// letters. Tests give fixed names to meet a planted file on purpose.
using TNameSource = std::function<std::string()>;
std::string CreateTemporaryCopy(const std::string &dir, std::string_view extension, std::span<const std::byte> bytes,
                                bool executable, const TNameSource &nameSource = {});

} // namespace velmora
