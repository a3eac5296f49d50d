#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A seekable byte stream. Read and Write move as many bytes as they can and
// return the count; ReadBuffer and WriteBuffer insist on the whole count and
// raise the stream layer's errors otherwise.
class TStream {
public:
  TStream() = default;
  TStream(const TStream &) = delete;
  TStream &operator=(const TStream &) = delete;
  virtual ~TStream() = default;

  virtual std::size_t Read(std::span<std::byte> buffer) = 0;
  virtual std::size_t Write(std::span<const std::byte> buffer) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  // Streams that can change their length override this; others raise.
  virtual void SetSize(std::int64_t newSize);
  // A hint that about count bytes will be written from the position on, so a
  // growable stream can make room once. Ignored by other streams.
  virtual void ExpectWrite(std::int64_t /*count*/) {}

  void ReadBuffer(std::span<std::byte> buffer);
  void WriteBuffer(std::span<const std::byte> buffer);
  [[nodiscard]] std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  [[nodiscard]] virtual std::int64_t Size();
  // Copies count bytes (all that remain when count is 0) from source.
  std::int64_t CopyFrom(TStream &source, std::int64_t count);
};

// A read-only stream over bytes that someone else owns (a mapped resource).
class TReadOnlyMemoryStream final : public TStream {
public:
  explicit TReadOnlyMemoryStream(std::span<const std::byte> memory) : FMemory(memory) {}
  std::size_t Read(std::span<std::byte> buffer) override;
  std::size_t Write(std::span<const std::byte> buffer) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  [[nodiscard]] std::int64_t Size() override { return static_cast<std::int64_t>(FMemory.size()); }
  [[nodiscard]] std::span<const std::byte> Memory() const noexcept { return FMemory; }

private:
  std::span<const std::byte> FMemory;
  std::size_t FPosition = 0;
};

// A growable in-memory stream that owns its bytes. Room is not cleared
// before it is written, and grows by doubling.
class TMemoryStream final : public TStream {
public:
  TMemoryStream() = default;
  std::size_t Read(std::span<std::byte> buffer) override;
  std::size_t Write(std::span<const std::byte> buffer) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  void ExpectWrite(std::int64_t count) override;
  [[nodiscard]] std::int64_t Size() override { return static_cast<std::int64_t>(FSize); }
  void Clear() noexcept;
  void SetCapacity(std::size_t capacity);

  [[nodiscard]] std::span<const std::byte> Memory() const noexcept { return {FData.get(), FSize}; }

private:
  std::unique_ptr<std::byte[]> FData;
  std::size_t FSize = 0;
  std::size_t FCapacity = 0;
  std::size_t FPosition = 0;
};

// Takes every byte written to it and keeps none: the target of a decode that
// only checks an entry. Its position and size are the count of bytes written;
// seeking does not move it.
class TNullStream final : public TStream {
public:
  std::size_t Read(std::span<std::byte> /*buffer*/) override { return 0; }
  std::size_t Write(std::span<const std::byte> buffer) override {
    FCount += static_cast<std::int64_t>(buffer.size());
    return buffer.size();
  }
  std::int64_t Seek(std::int64_t /*offset*/, TSeekOrigin /*origin*/) override { return FCount; }
  [[nodiscard]] std::int64_t Size() override { return FCount; }

private:
  std::int64_t FCount = 0;
};

// Helpers between byte spans and text.
inline std::span<const std::byte> AsBytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::byte *>(text.data()), text.size()};
}
inline std::string_view AsText(std::span<const std::byte> bytes) noexcept {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

} // namespace velmora
