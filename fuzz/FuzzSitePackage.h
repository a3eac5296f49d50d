#pragma once

// Site packages for the fuzz targets, written in memory: plain (stored,
// unencrypted) ZIP entries, which the reader serves like the packer's
// encrypted ones, so each input costs little more than the code under test.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "archive/AbCrc32.h"
#include "archive/AbZipKit.h"
#include "util/MessageBox.h"
#include "util/Stream.h"

namespace velmora::fuzz {

inline void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

using TFuzzEntries = std::vector<std::pair<std::string, std::string>>;

inline void Put16(std::string &out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string &out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A ZIP archive of stored entries (APPNOTE 4.3: local headers with the data,
// the central directory, the end record).
inline std::string MakeStoredZip(const TFuzzEntries &entries) {
  std::string zip;
  std::string directory;
  for (const auto &entry : entries) {
    const std::string &name = entry.first;
    const std::string &data = entry.second;
    const std::uint32_t crc = archive::AbCrc32Of(AsBytes(data));
    const auto offset = static_cast<std::uint32_t>(zip.size());
    const auto header = [&](std::string &out, bool central) {
      Put32(out, central ? 0x02014B50u : 0x04034B50u);
      if (central) {
        Put16(out, 20); // made by
      }
      Put16(out, 20); // needed
      Put16(out, 0);  // flags
      Put16(out, 0);  // stored
      Put16(out, 0x6A3C);
      Put16(out, 0x5A8C);
      Put32(out, crc);
      Put32(out, static_cast<std::uint32_t>(data.size()));
      Put32(out, static_cast<std::uint32_t>(data.size()));
      Put16(out, static_cast<std::uint32_t>(name.size()));
      Put16(out, 0); // extra field
      if (central) {
        Put16(out, 0); // comment
        Put16(out, 0); // disk
        Put16(out, 0); // internal attributes
        Put32(out, 0); // external attributes
        Put32(out, offset);
      }
      out += name;
    };
    header(zip, false);
    zip += data;
    header(directory, true);
  }
  const auto directoryOffset = static_cast<std::uint32_t>(zip.size());
  zip += directory;
  Put32(zip, 0x06054B50u);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, static_cast<std::uint32_t>(entries.size()));
  Put16(zip, static_cast<std::uint32_t>(entries.size()));
  Put32(zip, static_cast<std::uint32_t>(directory.size()));
  Put32(zip, directoryOffset);
  Put16(zip, 0);
  return zip;
}

// A package opened over its bytes in memory.
class TFuzzPackage {
public:
  explicit TFuzzPackage(const TFuzzEntries &entries) : FBytes(MakeStoredZip(entries)), FStream(AsBytes(FBytes)) {
    FKit.SetStream(&FStream);
  }
  TFuzzPackage(const TFuzzPackage &) = delete;
  TFuzzPackage &operator=(const TFuzzPackage &) = delete;
  [[nodiscard]] archive::TAbZipKit &Kit() noexcept { return FKit; }

private:
  std::string FBytes;
  TReadOnlyMemoryStream FStream;
  archive::TAbZipKit FKit;
};

// Message boxes that show nothing, and count.
class TSilentMessageBoxes final : public IMessageBoxes {
public:
  TModalResult Show(const TMessageBoxRequest & /*request*/) override {
    ++Count;
    return TModalResult::mrOk;
  }
  std::size_t Count = 0;
};

} // namespace velmora::fuzz
