#pragma once

// The seek index of a package: for each large stored entry, the keys of the
// traditional PKWARE encryption at every Spacing plain bytes, recorded by the
// packer while it encrypted the entry. The encryption has no random access
// (the keys take in every plain byte before the one to decrypt); with the
// index a reader starts decrypting at the recorded point before the byte it
// wants instead of at the entry's start, so a media player's first jump to
// the end of a 100 MB video costs a fraction of a megabyte of decryption.
//
// The index is the package entry "vel-seek" beside "vel-config", compressed
// and encrypted under the package password like every entry (the keys give
// nothing that the password does not), and never served to a page. Packages
// without it, or with an index that does not match an entry, are read as
// before: decrypted forward from the start.
//
// Its bytes (little-endian):
//   "VSK1"               magic
//   u32                  spacing in plain bytes
//   then per entry:
//     u16 + bytes        the entry's name, as stored
//     u32                its plain size
//     u32                count of key sets
//     count x 3 x u32    the keys at 0, spacing, 2 x spacing, ... (the first
//                        set, right after the encryption header, ties the
//                        index to the entry's random header bytes)

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/AbUnzipStreams.h"

namespace velmora {

inline constexpr std::string_view SeekIndexEntryName = "vel-seek";

class TSeekIndex {
public:
  using TKeys = archive::TAbZipDecryptEngine::TKeys;

  // A jump within an entry decrypts less than this; 12 bytes per step, so
  // about 5 KB for a 100 MB video.
  static constexpr std::uint32_t Spacing = std::uint32_t{256} << 10;
  // Entries below this are decrypted whole in a few milliseconds: no record.
  static constexpr std::uint64_t MinimumSize = std::uint64_t{1} << 20;

  struct TEntry {
    std::uint32_t Size = 0;
    std::vector<TKeys> Keys; // at 0, Spacing, 2 x Spacing, ...
  };

  // Records an entry; keys are its keys at multiples of Spacing, in order.
  void Add(std::string name, std::uint32_t size, std::vector<TKeys> keys);
  [[nodiscard]] bool Empty() const noexcept { return FEntries.empty(); }
  [[nodiscard]] std::string Bytes() const;

  // The index in bytes; nullopt when they are not an index (a wrong magic, a
  // record cut short or claiming more key sets than its size holds).
  [[nodiscard]] static std::optional<TSeekIndex> Parse(std::span<const std::byte> bytes);

  [[nodiscard]] const TEntry *Find(std::string_view name) const;
  [[nodiscard]] std::uint32_t EntrySpacing() const noexcept { return FSpacing; }

private:
  std::uint32_t FSpacing = Spacing;
  std::map<std::string, TEntry, std::less<>> FEntries;
};

} // namespace velmora
