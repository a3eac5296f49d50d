#pragma once

// Random access to the entries of a site package from the web process, for
// the media source element. The package is read from its file with pread, a
// block at a time: a 100 MB video costs the process no more than the blocks
// being decoded, and seeking never decodes the entry into memory.
//
// Entries are read by method:
//   stored (0)        any byte at its offset; with the traditional encryption
//                     the key stream is re-keyed from a checkpoint (below)
//   everything else   decoded once into memory by the archive reader
//
// The traditional PKWARE encryption has no random access: its three keys take
// in every plain byte before the one to decrypt. Seeking to an offset means
// running the keys forward from the entry's start. A checkpoint (the three
// keys, 12 bytes) is kept every CheckpointSpacing plain bytes as decryption
// passes them, shared by every reader of the entry, so a seek costs at most
// one spacing of decryption once the entry has been read past that point.
// The packer's seek index (site/SeekIndex.h) gives checkpoints ahead of any
// reading, so a first seek far ahead decrypts at most one index spacing; in a
// package without it, such a seek decrypts forward from the last checkpoint.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/AbUnzipStreams.h"
#include "archive/AbZipKit.h"
#include "site/FolderSite.h"
#include "site/SeekIndex.h"
#include "util/Stream.h"

namespace velmora::webext {

// A stream over [offset, offset + size) of a file, read with pread, so that
// readers on several threads share the descriptor without sharing a position.
class TFileRangeStream final : public TStream {
public:
  // Raises EInOutError when the file cannot be opened or is shorter than the
  // range.
  TFileRangeStream(const std::string &path, std::uint64_t offset, std::uint64_t size);
  TFileRangeStream(const TFileRangeStream &) = delete;
  TFileRangeStream &operator=(const TFileRangeStream &) = delete;
  ~TFileRangeStream() override;

  std::size_t Read(std::span<std::byte> buffer) override;
  std::size_t Write(std::span<const std::byte> buffer) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  [[nodiscard]] std::int64_t Size() override { return static_cast<std::int64_t>(FSize); }

  // Reads from position within the range; fewer bytes only at its end.
  std::size_t ReadAt(std::uint64_t position, std::span<std::byte> buffer) const;

private:
  int FFd = -1;
  std::uint64_t FOffset;
  std::uint64_t FSize;
  std::uint64_t FPosition = 0;
};

// The keys of an encrypted stored entry at every CheckpointSpacing plain bytes
// that some reader has decrypted past.
class TCheckpoints {
public:
  // Demuxers jump back and forth in small steps (an index at the end, then
  // the clusters from the start; typefinding at several offsets): at this
  // spacing a jump back costs well under a millisecond of decryption, and the
  // checkpoints of a 100 MB entry take about 100 KB.
  static constexpr std::uint64_t CheckpointSpacing = std::uint64_t{64} << 10;

  // The furthest checkpoint at or before position: its offset and keys.
  std::uint64_t Nearest(std::uint64_t position, archive::TAbZipDecryptEngine &engine) const;
  void Add(std::uint64_t position, const archive::TAbZipDecryptEngine &engine);

private:
  mutable std::mutex FLock;
  std::map<std::uint64_t, archive::TAbZipDecryptEngine> FKeys;
};

// One open entry: its plain bytes at any offset. One reader serves one thread.
class TEntryReader {
public:
  virtual ~TEntryReader() = default;
  [[nodiscard]] virtual std::uint64_t Size() const noexcept = 0;
  // Copies plain bytes from position on into buffer; fewer only at the end.
  // Raises on a damaged entry.
  virtual std::size_t ReadAt(std::uint64_t position, std::span<std::byte> buffer) = 0;
};

class EPackageMedia : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Where the media of the app's pages come from: readers for what a URL names.
class IMediaSource {
public:
  virtual ~IMediaSource() = default;
  // A reader for the entry a URL names: request is the URL's text after the
  // scheme's colon ("//root/music/a.ogg?x"), resolved as page requests are.
  // nullptr when there is no such entry (the configuration entry is never
  // one).
  [[nodiscard]] virtual std::unique_ptr<TEntryReader> Open(std::string_view request) = 0;
};

// The package, opened once per web process; readers for its entries.
class TPackageMedia final : public IMediaSource {
public:
  TPackageMedia(const std::string &path, std::uint64_t offset, std::uint64_t size, std::string password);
  TPackageMedia(const TPackageMedia &) = delete;
  TPackageMedia &operator=(const TPackageMedia &) = delete;

  // A reader for the entry a URL names: request is the URL's text after the
  // scheme's colon ("//root/music/a.ogg?x"), resolved as page requests are.
  // nullptr when the package has no such entry (the configuration entry is
  // never one). Raises EPackageMedia when the entry cannot be read (its
  // password check fails, its header is damaged).
  [[nodiscard]] std::unique_ptr<TEntryReader> Open(std::string_view request) override;

private:
  // The seek index's keys for the entry name, when its record matches the
  // keys start has after the entry's encryption header. Under FLock.
  void AddIndexedKeys(const std::string &name, std::uint64_t size, const archive::TAbZipDecryptEngine &start,
                      TCheckpoints &checkpoints);

  std::mutex FLock; // the archive reader and its stream position
  std::string FPassword;
  TFileRangeStream FStream;
  archive::TAbZipKit FKit;
  // Per entry index, shared by the readers of that entry.
  std::map<std::size_t, std::shared_ptr<TCheckpoints>> FCheckpoints;
  bool FSeekIndexRead = false;
  std::optional<TSeekIndex> FSeekIndex;
};

// The author's folder in development mode: the files a package built from it
// would hold, each read straight from the disk.
class TFolderMedia final : public IMediaSource {
public:
  TFolderMedia(std::filesystem::path folder, std::string rootName, TSiteExclusions exclusions);

  // Raises EInOutError when the file named cannot be opened.
  [[nodiscard]] std::unique_ptr<TEntryReader> Open(std::string_view request) override;

private:
  TFolderSite FSite;
};

} // namespace velmora::webext
