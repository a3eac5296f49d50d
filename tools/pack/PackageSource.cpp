#include "PackageSource.h"

#include <stdexcept>

#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "sys/ExeResources.h"

namespace velmora::pack {

std::unique_ptr<sys::TMappedFileStream> OpenPackageStream(const std::string &path) {
  auto whole = std::make_unique<sys::TMappedFile>(path);
  if (!IsElfImage(whole->Bytes())) {
    return std::make_unique<sys::TMappedFileStream>(std::move(whole));
  }
  whole.reset();
  try {
    return sys::OpenFileResource(path, PackageResourceType, PackageResourceName);
  } catch (const EResNotFound &) {
    throw std::runtime_error(path + ": an executable without a site package (no section " +
                             ResourceSectionName(PackageResourceType, PackageResourceName) + ")");
  } catch (const EElfError &e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

} // namespace velmora::pack
