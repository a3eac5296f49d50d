#pragma once

// How an app is laid out from its runtime, for either kind of executable: an
// ELF runtime gets the package as the section .rsrc.RCDATA.VELDATA, a Windows
// (PE) runtime as the RCDATA resource VELDATA. Both are written piece by
// piece: WriteHead, the package's bytes, WriteTail, then Header over the
// first bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::pack {

class TAppLayout {
public:
  using TWrite = std::function<void(std::span<const std::byte>)>;

  virtual ~TAppLayout() = default;
  virtual void WriteHead(const TWrite &write) const = 0;
  virtual void WriteTail(std::uint64_t packageSize, const TWrite &write) const = 0;
  [[nodiscard]] virtual std::vector<std::byte> Header(std::uint64_t packageSize) const = 0;
  // The runtime's package password check text; nullopt when it carries none.
  [[nodiscard]] virtual std::optional<std::span<const std::byte>> PasswordCheck() const = 0;
};

// The layout for a runtime's bytes. Raises runtime_error naming runtimePath
// for a file that is neither kind of executable, or one that cannot carry the
// package (a signed Windows executable among them).
[[nodiscard]] std::unique_ptr<TAppLayout> MakeAppLayout(std::span<const std::byte> runtime,
                                                        const std::string &runtimePath);

// Whether a file's bytes are an executable that carries a site package.
[[nodiscard]] bool CarriesPackage(std::span<const std::byte> bytes);

} // namespace velmora::pack
