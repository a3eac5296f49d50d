#include "webext/PackageMedia.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "archive/AbZipTypes.h"
#include "site/SeekIndex.h"
#include "site/SiteRequest.h"
#include "util/SysExceptions.h"

namespace velmora::webext {

namespace {

// The configuration entry beside the site's root folder holds the app's
// passwords: never served (the same rule as for page requests).
constexpr std::string_view ConfigEntry = "vel-config";

// How much ciphertext one step of decrypting forward reads.
constexpr std::size_t ForwardBlock = 64 * 1024;

// A stored entry read straight from the package file.
class TStoredReader final : public TEntryReader {
public:
  TStoredReader(const TFileRangeStream &file, std::uint64_t dataStart, std::uint64_t size)
      : FFile(file), FDataStart(dataStart), FSize(size) {}

  [[nodiscard]] std::uint64_t Size() const noexcept override { return FSize; }

  std::size_t ReadAt(std::uint64_t position, std::span<std::byte> buffer) override {
    if (position >= FSize) {
      return 0;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), FSize - position));
    return FFile.ReadAt(FDataStart + position, buffer.first(count));
  }

private:
  const TFileRangeStream &FFile;
  std::uint64_t FDataStart;
  std::uint64_t FSize;
};

// A stored entry under the traditional encryption. The data starts with the
// 12-byte encryption header; plain byte N is cipher byte 12 + N, decrypted
// with the keys that bytes 0 .. N-1 left behind. The reader keeps the keys of
// its own position, so reading on from where the last read ended (the usual
// case) needs no checkpoint at all. It also keeps the plain end of its last
// read: demuxers look at a range, then read it again from its start, and
// that second read decrypts only what lies past the first.
class TEncryptedStoredReader final : public TEntryReader {
public:
  TEncryptedStoredReader(const TFileRangeStream &file, std::uint64_t dataStart, std::uint64_t size,
                         std::shared_ptr<TCheckpoints> checkpoints)
      : FFile(file), FDataStart(dataStart), FSize(size), FCheckpoints(std::move(checkpoints)) {
    FPosition = FCheckpoints->Nearest(0, FEngine);
  }

  [[nodiscard]] std::uint64_t Size() const noexcept override { return FSize; }

  std::size_t ReadAt(std::uint64_t position, std::span<std::byte> buffer) override {
    if (position >= FSize) {
      return 0;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), FSize - position));
    std::size_t done = 0;
    if (position >= FLastStart && position - FLastStart < FLast.size()) {
      const auto offset = static_cast<std::size_t>(position - FLastStart);
      done = std::min(count, FLast.size() - offset);
      std::memcpy(buffer.data(), FLast.data() + offset, done);
    }
    if (done < count) {
      Decrypted(position + done, buffer.subspan(done, count - done));
      // Keep the end of what was just read.
      const std::size_t keep = std::min(count, LastReadKept);
      FLast.assign(buffer.data() + count - keep, buffer.data() + count);
      FLastStart = position + count - keep;
    }
    return count;
  }

private:
  // Plain bytes kept from the last read: a demuxer's look ahead is 64 KiB.
  static constexpr std::size_t LastReadKept = std::size_t{256} << 10;

  // Decrypts the plain bytes at position into buffer; they lie inside the entry.
  void Decrypted(std::uint64_t position, std::span<std::byte> buffer) {
    if (position < FPosition || position - FPosition > TCheckpoints::CheckpointSpacing) {
      // A checkpoint nearer than the current position, if any.
      archive::TAbZipDecryptEngine engine;
      const std::uint64_t at = FCheckpoints->Nearest(position, engine);
      if (position < FPosition || at > FPosition) {
        FEngine = engine;
        FPosition = at;
      }
    }
    std::array<std::byte, ForwardBlock> skip{};
    while (FPosition < position) {
      const auto step = static_cast<std::size_t>(
          std::min<std::uint64_t>({skip.size(), position - FPosition, NextCheckpoint() - FPosition}));
      Decrypt(std::span(skip).first(step));
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
      const auto step =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - done, NextCheckpoint() - FPosition));
      Decrypt(buffer.subspan(done, step));
      done += step;
    }
  }

  [[nodiscard]] std::uint64_t NextCheckpoint() const noexcept {
    return (FPosition / TCheckpoints::CheckpointSpacing + 1) * TCheckpoints::CheckpointSpacing;
  }

  // Reads and decrypts the bytes at FPosition into buffer, which never crosses
  // a checkpoint boundary; records the checkpoint it reaches.
  void Decrypt(std::span<std::byte> buffer) {
    if (FFile.ReadAt(FDataStart + archive::TAbZipDecryptEngine::HeaderSize + FPosition, buffer) != buffer.size()) {
      throw EPackageMedia("the package ends inside an entry");
    }
    FEngine.DecodeBuffer(buffer);
    FPosition += buffer.size();
    if (FPosition % TCheckpoints::CheckpointSpacing == 0) {
      FCheckpoints->Add(FPosition, FEngine);
    }
  }

  const TFileRangeStream &FFile;
  std::uint64_t FDataStart;
  std::uint64_t FSize;
  std::shared_ptr<TCheckpoints> FCheckpoints;
  archive::TAbZipDecryptEngine FEngine;
  std::uint64_t FPosition = 0;
  std::vector<std::byte> FLast; // the plain bytes at FLastStart
  std::uint64_t FLastStart = 0;
};

// Any other method: the archive reader decodes the entry once (CRC-32
// checked), and reads come from memory.
class TMemoryReader final : public TEntryReader {
public:
  explicit TMemoryReader(std::unique_ptr<TMemoryStream> bytes) : FBytes(std::move(bytes)) {}

  [[nodiscard]] std::uint64_t Size() const noexcept override { return FBytes->Memory().size(); }

  std::size_t ReadAt(std::uint64_t position, std::span<std::byte> buffer) override {
    const std::span<const std::byte> all = FBytes->Memory();
    if (position >= all.size()) {
      return 0;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), all.size() - position));
    std::memcpy(buffer.data(), all.data() + position, count);
    return count;
  }

private:
  std::unique_ptr<TMemoryStream> FBytes;
};

[[noreturn]] void RaiseFileError(const std::string &what, const std::string &path) {
  const int code = errno;
  throw EInOutError(what + " " + path + ": " + std::strerror(code), code);
}

} // namespace

// ---------------------------------------------------------------------------

TFileRangeStream::TFileRangeStream(const std::string &path, std::uint64_t offset, std::uint64_t size)
    : FOffset(offset), FSize(size) {
  FFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FFd < 0) {
    RaiseFileError("Cannot open", path);
  }
  const off_t end = ::lseek(FFd, 0, SEEK_END);
  if (end < 0 || static_cast<std::uint64_t>(end) < offset || static_cast<std::uint64_t>(end) - offset < size) {
    ::close(FFd);
    FFd = -1;
    throw EInOutError("The package lies outside " + path, EINVAL);
  }
}

TFileRangeStream::~TFileRangeStream() {
  if (FFd >= 0) {
    ::close(FFd);
  }
}

std::size_t TFileRangeStream::ReadAt(std::uint64_t position, std::span<std::byte> buffer) const {
  if (position >= FSize) {
    return 0;
  }
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), FSize - position));
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(FFd, buffer.data() + done, count - done, static_cast<off_t>(FOffset + position + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int code = errno;
      throw EInOutError(std::string("Cannot read the package: ") + std::strerror(code), code);
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t TFileRangeStream::Read(std::span<std::byte> buffer) {
  const std::size_t n = ReadAt(FPosition, buffer);
  FPosition += n;
  return n;
}

std::size_t TFileRangeStream::Write(std::span<const std::byte> /*buffer*/) {
  throw std::logic_error("the package is read-only");
}

std::int64_t TFileRangeStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) {
    base = static_cast<std::int64_t>(FPosition);
  } else if (origin == TSeekOrigin::soEnd) {
    base = static_cast<std::int64_t>(FSize);
  }
  const std::int64_t target = base + offset;
  FPosition = target < 0 ? 0 : static_cast<std::uint64_t>(target);
  return static_cast<std::int64_t>(FPosition);
}

// ---------------------------------------------------------------------------

std::uint64_t TCheckpoints::Nearest(std::uint64_t position, archive::TAbZipDecryptEngine &engine) const {
  const std::lock_guard lock(FLock);
  auto it = FKeys.upper_bound(position);
  if (it == FKeys.begin()) {
    throw std::logic_error("an encrypted entry without its first checkpoint");
  }
  --it;
  engine = it->second;
  return it->first;
}

void TCheckpoints::Add(std::uint64_t position, const archive::TAbZipDecryptEngine &engine) {
  const std::lock_guard lock(FLock);
  FKeys.emplace(position, engine);
}

// ---------------------------------------------------------------------------

TPackageMedia::TPackageMedia(const std::string &path, std::uint64_t offset, std::uint64_t size, std::string password)
    : FPassword(std::move(password)), FStream(path, offset, size) {
  FKit.SetPassword(FPassword);
  FKit.SetStream(&FStream);
}

void TPackageMedia::AddIndexedKeys(const std::string &name, std::uint64_t size,
                                   const archive::TAbZipDecryptEngine &start, TCheckpoints &checkpoints) {
  if (!FSeekIndexRead) {
    FSeekIndexRead = true;
    const int found = FKit.FindFile(SeekIndexEntryName);
    TMemoryStream bytes;
    // An index that cannot be read only makes the first jumps slower.
    if (found >= 0 && !FKit.Archive()->ExtractItemTo(static_cast<std::size_t>(found), bytes)) {
      FSeekIndex = TSeekIndex::Parse(bytes.Memory());
    }
  }
  const TSeekIndex::TEntry *entry = FSeekIndex ? FSeekIndex->Find(name) : nullptr;
  // The first key set is the one right after the encryption header: equal
  // keys tie the record to this very encryption of the entry.
  if (entry == nullptr || entry->Size != size || entry->Keys.empty() || entry->Keys.front() != start.Keys()) {
    return;
  }
  for (std::size_t i = 1; i < entry->Keys.size(); ++i) {
    archive::TAbZipDecryptEngine engine;
    engine.SetKeys(entry->Keys[i]);
    checkpoints.Add(std::uint64_t{FSeekIndex->EntrySpacing()} * i, engine);
  }
}

std::unique_ptr<TEntryReader> TPackageMedia::Open(std::string_view request) {
  const std::string path = TSiteRequestHandler::RequestToPackagePath(request);
  const std::lock_guard lock(FLock);
  const int found = FKit.FindFile(path);
  if (found < 0 || found == FKit.FindFile(ConfigEntry) || found == FKit.FindFile(SeekIndexEntryName) ||
      FKit.Archive() == nullptr) {
    return nullptr;
  }
  const auto index = static_cast<std::size_t>(found);
  archive::TAbZipArchive &archive = *FKit.Archive();
  const archive::TAbZipItem &item = archive.ItemList()[index];
  const auto range = archive.ItemRange(index);
  if (!range || item.CompressedSize() < 0 || item.UncompressedSize() < 0 || range->End > FStream.Size()) {
    throw EPackageMedia("the entry's header is damaged: " + path);
  }
  const auto dataStart = static_cast<std::uint64_t>(range->End - item.CompressedSize());
  const auto size = static_cast<std::uint64_t>(item.UncompressedSize());

  if (item.CompressionMethod() == 0 && !item.IsEncrypted()) {
    if (static_cast<std::uint64_t>(item.CompressedSize()) < size) {
      throw EPackageMedia("the entry's sizes disagree: " + path);
    }
    return std::make_unique<TStoredReader>(FStream, dataStart, size);
  }
  if (item.CompressionMethod() == 0) {
    if (static_cast<std::uint64_t>(item.CompressedSize()) < size + archive::TAbZipDecryptEngine::HeaderSize) {
      throw EPackageMedia("the entry's sizes disagree: " + path);
    }
    auto &checkpoints = FCheckpoints[index];
    if (!checkpoints) {
      // The password is checked against the encryption header as the
      // archive reader checks it: its last byte against the high byte of the
      // CRC-32, or of the time when a data descriptor follows the data.
      std::array<std::byte, archive::TAbZipDecryptEngine::HeaderSize> header{};
      if (FStream.ReadAt(dataStart, header) != header.size()) {
        throw EPackageMedia("the entry's header is damaged: " + path);
      }
      const std::uint32_t checkValue = (item.GeneralPurposeBitFlag() & archive::AbFlagDataDescriptor) != 0
                                           ? static_cast<std::uint32_t>(item.LastModFileTime()) << 16
                                           : item.CRC32();
      archive::TAbZipDecryptEngine engine;
      if (!engine.Decode(header, FPassword, checkValue)) {
        throw EPackageMedia("the package password does not open " + path);
      }
      auto fresh = std::make_shared<TCheckpoints>();
      fresh->Add(0, engine);
      AddIndexedKeys(item.FileName(), size, engine, *fresh);
      checkpoints = std::move(fresh);
    }
    return std::make_unique<TEncryptedStoredReader>(FStream, dataStart, size, checkpoints);
  }
  auto bytes = std::make_unique<TMemoryStream>();
  bytes->SetCapacity(static_cast<std::size_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::size_t>::max())));
  if (const auto failure = archive.ExtractItemTo(index, *bytes)) {
    throw EPackageMedia("cannot read " + path + ": " + failure->Message);
  }
  return std::make_unique<TMemoryReader>(std::move(bytes));
}

namespace {

// A file of the author's folder, whole, with its own descriptor.
class TFileReader final : public TEntryReader {
public:
  TFileReader(const std::string &path, std::uint64_t size) : FFile(path, 0, size), FSize(size) {}

  [[nodiscard]] std::uint64_t Size() const noexcept override { return FSize; }
  std::size_t ReadAt(std::uint64_t position, std::span<std::byte> buffer) override {
    return FFile.ReadAt(position, buffer);
  }

private:
  TFileRangeStream FFile;
  std::uint64_t FSize;
};

} // namespace

TFolderMedia::TFolderMedia(std::filesystem::path folder, std::string rootName, TSiteExclusions exclusions)
    : FSite(std::move(folder), std::move(rootName), std::string(), std::move(exclusions)) {}

std::unique_ptr<TEntryReader> TFolderMedia::Open(std::string_view request) {
  const std::optional<std::filesystem::path> file = FSite.FileOf(TSiteRequestHandler::RequestToPackagePath(request));
  if (!file) {
    return nullptr;
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(*file, error);
  if (error) {
    return nullptr; // gone since it was found
  }
  return std::make_unique<TFileReader>(file->string(), static_cast<std::uint64_t>(size));
}

} // namespace velmora::webext
