/*
 * Writes and reads the seek index's bytes. Bytes emits the magic, the spacing and each entry in
 * little-endian order. Parse reads them back through TReader, which fails instead of reading past
 * the end. Entries come out in the map's name order, and both Add and Parse keep the last record
 * for a repeated name.
 */
#include "site/SeekIndex.h"

#include <cstring>

namespace velmora {

namespace {

constexpr std::string_view Magic = "VSK1";

void Put16(std::string &out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFFu));
  out.push_back(static_cast<char>(v >> 8));
}

// The low half goes first, so 0x12345678 is stored as the bytes 78 56 34 12.
void Put32(std::string &out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xFFFFu));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Reads the bytes front to back; any read past the end sets Failed.
class TReader {
public:
  explicit TReader(std::span<const std::byte> bytes) : FBytes(bytes) {}

  [[nodiscard]] bool AtEnd() const noexcept { return FAt == FBytes.size(); }
  [[nodiscard]] bool Failed() const noexcept { return FFailed; }
  [[nodiscard]] std::size_t Left() const noexcept { return FBytes.size() - FAt; }

  // The value is assembled low byte first. On short input it sets Failed, jumps to the end and
  // returns 0, so every later read fails too and AtEnd ends the parse loop.
  std::uint32_t Get(std::size_t width) {
    if (Left() < width) {
      FFailed = true;
      FAt = FBytes.size();
      return 0;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      v |= std::to_integer<std::uint32_t>(FBytes[FAt + i]) << (8 * i);
    }
    FAt += width;
    return v;
  }
  std::string Text(std::size_t length) {
    if (Left() < length) {
      FFailed = true;
      FAt = FBytes.size();
      return {};
    }
    std::string text(length, '\0');
    std::memcpy(text.data(), FBytes.data() + FAt, length);
    FAt += length;
    return text;
  }

private:
  std::span<const std::byte> FBytes;
  std::size_t FAt = 0;
  bool FFailed = false;
};

} // namespace

void TSeekIndex::Add(std::string name, std::uint32_t size, std::vector<TKeys> keys) {
  // A second Add under the same name replaces the earlier record.
  FEntries.insert_or_assign(std::move(name), TEntry{size, std::move(keys)});
}

std::string TSeekIndex::Bytes() const {
  std::string out(Magic);
  Put32(out, FSpacing);
  for (const auto &[name, entry] : FEntries) {
    Put16(out, static_cast<std::uint16_t>(name.size()));
    out += name;
    Put32(out, entry.Size);
    Put32(out, static_cast<std::uint32_t>(entry.Keys.size()));
    for (const TKeys &keys : entry.Keys) {
      Put32(out, keys.Key0);
      Put32(out, keys.Key1);
      Put32(out, keys.Key2);
    }
  }
  return out;
}

std::optional<TSeekIndex> TSeekIndex::Parse(std::span<const std::byte> bytes) {
  TReader in(bytes);
  if (in.Text(Magic.size()) != Magic) {
    return std::nullopt;
  }
  TSeekIndex index;
  index.FSpacing = in.Get(4);
  // Spacing must not be 0 because the size is divided by it below.
  if (in.Failed() || index.FSpacing == 0) {
    return std::nullopt;
  }
  constexpr std::size_t KeySetSize = 12;
  while (!in.AtEnd()) {
    // A failure in the length read or the name read only shows in in.Failed, which is checked
    // before anything is used.
    std::string name = in.Text(in.Get(2));
    TEntry entry;
    entry.Size = in.Get(4);
    const std::uint32_t count = in.Get(4);
    // One set at 0 and one at each whole spacing below the size.
    if (in.Failed() || count > entry.Size / index.FSpacing + 1 || in.Left() / KeySetSize < count) {
      return std::nullopt;
    }
    // This reservation is bounded by the bytes left divided by 12, so a forged count cannot
    // reserve more than the input holds. For example, a size of 600 KiB at a spacing of 256 KiB
    // allows at most 3 sets.
    entry.Keys.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      TKeys keys;
      keys.Key0 = in.Get(4);
      keys.Key1 = in.Get(4);
      keys.Key2 = in.Get(4);
      entry.Keys.push_back(keys);
    }
    index.FEntries.insert_or_assign(std::move(name), std::move(entry));
  }
  return index;
}

const TSeekIndex::TEntry *TSeekIndex::Find(std::string_view name) const {
  const auto it = FEntries.find(name);
  return it != FEntries.end() ? &it->second : nullptr;
}

} // namespace velmora
