/*
 * Picks how a packed payload is attached to a runtime executable by checking whether the runtime
 * bytes form an ELF or a PE image, and returns the matching TAppLayout. Each layout wraps an
 * appender built from the runtime span and forwards head, tail and header requests to it. Format
 * errors are re-thrown as std::runtime_error prefixed with the runtime path. Only the ELF layout
 * can report a password-check region. CarriesPackage tests whether given bytes already hold the
 * package section or resource.
 */
#include "AppLayout.h"

#include <stdexcept>

#include "ElfWriter.h"
#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "site/PasswordCheck.h"
#include "site/PeResources.h"

namespace velmora::pack {

namespace {

class TElfLayoutOf final : public TAppLayout {
public:
  // Keeps only a view of the runtime, so the caller's bytes must outlive this layout for
  // PasswordCheck to stay valid.
  TElfLayoutOf(std::span<const std::byte> runtime, const std::string &path)
      : FRuntime(runtime), FPath(path), FAppender(Guard([&] {
          return TElfSectionAppender(runtime, ResourceSectionName(PackageResourceType, PackageResourceName));
        })) {
    // The lookup runs through Guard as well, so a malformed image gives the same path-prefixed
    // error as the appender.
    FCheck = Guard([&] { return FindElfSection(runtime, PasswordCheckSectionName); });
  }
  void WriteHead(const TWrite &write) const override { FAppender.WriteHead(write); }
  void WriteTail(std::uint64_t size, const TWrite &write) const override {
    Guard([&] {
      FAppender.WriteTail(size, write);
      return 0;
    });
  }
  std::vector<std::byte> Header(std::uint64_t size) const override {
    return Guard([&] { return FAppender.Header(size); });
  }
  std::optional<std::span<const std::byte>> PasswordCheck() const override {
    // A runtime without the password-check section has nothing to return.
    if (!FCheck) {
      return std::nullopt;
    }
    // The range is a file offset into the runtime; for example, Offset 8192 and Size 64 return
    // bytes 8192 to 8255.
    return FRuntime.subspan(static_cast<std::size_t>(FCheck->Offset), static_cast<std::size_t>(FCheck->Size));
  }

private:
  // Only EElfError is rewrapped; other exceptions pass through unchanged.
  template <class F> auto Guard(F &&f) const -> decltype(f()) {
    try {
      return f();
    } catch (const EElfError &e) {
      throw std::runtime_error(FPath + ": " + e.what());
    }
  }

  std::span<const std::byte> FRuntime;
  std::string FPath;
  TElfSectionAppender FAppender;
  std::optional<TElfFileRange> FCheck;
};

class TPeLayoutOf final : public TAppLayout {
public:
  TPeLayoutOf(std::span<const std::byte> runtime, const std::string &path)
      : FPath(path), FAppender(Guard([&] { return TPeResourceAppender(runtime, PackageResourceName); })) {}
  void WriteHead(const TWrite &write) const override { FAppender.WriteHead(write); }
  void WriteTail(std::uint64_t size, const TWrite &write) const override { FAppender.WriteTail(size, write); }
  std::vector<std::byte> Header(std::uint64_t size) const override {
    return Guard([&] { return FAppender.Header(size); });
  }
  // Windows runtimes carry no password check yet.
  std::optional<std::span<const std::byte>> PasswordCheck() const override { return std::nullopt; }

private:
  // Besides EPeError, any std::runtime_error from the PE appender also gains the path prefix.
  template <class F> auto Guard(F &&f) const -> decltype(f()) {
    try {
      return f();
    } catch (const EPeError &e) {
      throw std::runtime_error(FPath + ": " + e.what());
    } catch (const std::runtime_error &e) {
      throw std::runtime_error(FPath + ": " + e.what());
    }
  }

  std::string FPath;
  TPeResourceAppender FAppender;
};

} // namespace

// ELF is tested first, and bytes matching neither format are rejected.
std::unique_ptr<TAppLayout> MakeAppLayout(std::span<const std::byte> runtime, const std::string &runtimePath) {
  if (IsElfImage(runtime)) {
    return std::make_unique<TElfLayoutOf>(runtime, runtimePath);
  }
  if (IsPeImage(runtime)) {
    return std::make_unique<TPeLayoutOf>(runtime, runtimePath);
  }
  throw std::runtime_error(runtimePath + ": the runtime is neither an ELF nor a Windows executable");
}

bool CarriesPackage(std::span<const std::byte> bytes) {
  try {
    if (IsElfImage(bytes)) {
      return FindElfSection(bytes, ResourceSectionName(PackageResourceType, PackageResourceName)).has_value();
    }
    if (IsPeImage(bytes)) {
      return FindPeResource(bytes, PeResourceTypeRcData, PackageResourceName).has_value();
    }
  } catch (const Exception &) {
  }
  return false;
}

} // namespace velmora::pack
