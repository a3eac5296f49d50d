#pragma once

#include <memory>
#include <string>

#include "sys/MappedFile.h"

namespace velmora::pack {

// The site package of an app (the section .rsrc.RCDATA.VELDATA of an ELF
// executable) or a ZIP file as it is, as a read-only stream over the mapped
// bytes. Errors name the file.
[[nodiscard]] std::unique_ptr<sys::TMappedFileStream> OpenPackageStream(const std::string &path);

} // namespace velmora::pack
