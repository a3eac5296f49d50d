#pragma once

// Adds a resource section to a copy of an ELF executable, as
//   objcopy --add-section NAME=FILE --set-section-flags NAME=noload,readonly
// does: a PROGBITS section without flags (not allocated, not writable), at
// address 0 with alignment 1, whose bytes follow the program's own. The copy
// is laid out as
//
//   the runtime's bytes up to the end of its last segment or section (its old
//   section name table and section header table, when they lie at the end,
//   are left out)
//   the section's contents
//   the section name table (.shstrtab), with the new name added
//   the section header table, aligned to the word size: the runtime's
//   sections with .shstrtab moved, and the new section last
//
// and the ELF header points to the new table. Sections keep their indexes, so
// links between sections and symbols stay valid. A section of the same name
// that the runtime already carries is replaced in place; its old bytes are
// dropped when they lie at the end of the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "site/ElfResources.h"

namespace velmora::pack {

// The copy made piece by piece, for contents too large to hold in memory:
// WriteHead writes the runtime's part (with its own ELF header), then the
// caller writes the section's contents, then WriteTail the rest; Header gives
// the ELF header that then replaces the first bytes. Raises EElfError for a
// runtime that is not a well-formed ELF executable and std::runtime_error for
// one this layout cannot extend.
class TElfSectionAppender {
public:
  using TWrite = std::function<void(std::span<const std::byte>)>;

  TElfSectionAppender(std::span<const std::byte> runtime, std::string_view sectionName);
  void WriteHead(const TWrite &write) const;
  void WriteTail(std::uint64_t contentsSize, const TWrite &write) const;
  [[nodiscard]] std::vector<std::byte> Header(std::uint64_t contentsSize) const;

private:
  void Layout(std::uint64_t contentsSize, std::vector<std::byte> *header, std::vector<std::byte> *tail) const;

  std::span<const std::byte> FRuntime;
  TElfImage FElf;
  std::optional<std::size_t> FExisting;
  std::uint64_t FKeep = 0;
  std::vector<std::byte> FNameTable;
  TElfSection FAdded;
};

} // namespace velmora::pack
