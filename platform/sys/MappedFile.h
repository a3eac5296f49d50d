#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace velmora::pack {

// A whole file mapped read-only. Raises std::runtime_error naming the file
// and the cause when it cannot be opened or mapped.
class TMappedFile {
public:
  explicit TMappedFile(const std::string &path);
  TMappedFile(const TMappedFile &) = delete;
  TMappedFile &operator=(const TMappedFile &) = delete;
  ~TMappedFile();
  [[nodiscard]] std::span<const std::byte> Bytes() const noexcept { return {FData, FSize}; }

private:
  const std::byte *FData = nullptr;
  std::size_t FSize = 0;
};

} // namespace velmora::pack
