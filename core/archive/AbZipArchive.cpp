#include "archive/AbZipArchive.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "archive/AbCrc32.h"
#include "archive/AbExceptions.h"
#include "archive/AbUnzipStreams.h"
#include "archive/AbZipLayout.h"
#include "util/Ascii.h"
#include "util/CodePages.h"
#include "util/SysExceptions.h"
#include "util/Unicode.h"

namespace velmora::archive {

namespace {

using layout::Read;
using layout::ReadLe;

// Reads as much of the buffer as the stream holds; the rest stays zero. The
// fixed parts, names and comments of directory and local headers are read
// this way: a short stream shows up as a wrong signature instead.
void ReadUnchecked(TStream &stream, std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::size_t n = stream.Read(buffer.subspan(done));
    if (n == 0) {
      break;
    }
    done += n;
  }
}

std::string ReadUncheckedString(TStream &stream, std::size_t length) {
  std::string s(length, '\0');
  ReadUnchecked(stream, {reinterpret_cast<std::byte *>(s.data()), s.size()});
  return s;
}

std::string ReadCheckedString(TStream &stream, std::size_t length) {
  std::string s(length, '\0');
  stream.ReadBuffer({reinterpret_cast<std::byte *>(s.data()), s.size()});
  return s;
}

// An extra field is a run of sub-records: 2-byte id, 2-byte data size, data
// (APPNOTE 4.5). Walk them while a sub-record header fits; a size that runs
// past the field is cut to what remains. The first one with the id wins.
std::optional<std::string_view> FindExtraSubfield(std::string_view extra, std::uint16_t id) noexcept {
  using Header = layout::TExtraSubfieldHeader;
  std::size_t pos = 0;
  while (extra.size() - pos >= Header::Size) {
    const auto subId = ReadLe<std::uint16_t>(extra, pos + Header::Id.Offset);
    const std::size_t declared = ReadLe<std::uint16_t>(extra, pos + Header::DataSize.Offset);
    const std::size_t size = std::min(declared, extra.size() - pos - Header::Size);
    if (subId == id) {
      return extra.substr(pos + Header::Size, size);
    }
    pos += Header::Size + size;
  }
  return std::nullopt;
}

// Whether the name's bytes "form UTF-8" in the loose sense used to tell a
// UTF-8 name from a code-page one: every byte from 0x80 on belongs to a
// sequence with a lead byte C2-DF, E0-EF or F0-F4 followed by exactly 1, 2 or
// 3 bytes 80-BF, none cut off at the end.
bool FormsUtf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t follow = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      follow = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      follow = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      follow = 3;
    } else {
      return false;
    }
    if (s.size() - i - 1 < follow) {
      return false;
    }
    for (std::size_t k = 1; k <= follow; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < 0x80 || c > 0xBF) {
        return false;
      }
    }
    i += follow + 1;
  }
  return true;
}

// Calls f with each UTF-16 code unit of a UTF-8 text, in order.
template <typename F> void ForEachUtf16Unit(std::string_view text, F &&f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = NextUtf8Char(text, pos);
    if (c >= 0x10000) {
      f(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      f(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      f(static_cast<char16_t>(c));
    }
  }
}

bool HasHighByte(std::string_view s) noexcept {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

} // namespace

// ---------------------------------------------------------------------------
// TAbZipItem and TAbArchiveList

bool TAbZipItem::IsDirectory() const noexcept {
  return (FItemInfo.ExternalFileAttributes & 0x10u) != 0 ||
         (!FFileName.empty() && (FFileName.back() == '/' || FFileName.back() == '\\'));
}

std::size_t TAbArchiveList::BucketOf(std::string_view name) noexcept {
  // The ELF hash over the UTF-16 code units of the name, a-z taken as A-Z.
  std::uint32_t h = 0;
  ForEachUtf16Unit(name, [&h](char16_t unit) {
    const char16_t c = (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
    h = (h << 4) + c;
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
    }
    h &= ~g;
  });
  return h % BucketCount;
}

void TAbArchiveList::Add(TAbZipItem item) {
  const std::size_t bucket = BucketOf(item.FileName());
  item.NextItem = HashTable[bucket];
  HashTable[bucket] = static_cast<std::int32_t>(FList.size());
  FList.push_back(std::move(item));
}

std::int32_t TAbArchiveList::Find(std::string_view name) const noexcept {
  for (std::int32_t i = HashTable[BucketOf(name)]; i >= 0; i = FList[static_cast<std::size_t>(i)].NextItem) {
    // UTF-8 maps code units one-to-one, so comparing bytes with only ASCII
    // letters folded equals comparing the UTF-16 forms the same way.
    if (SameText(FList[static_cast<std::size_t>(i)].FileName(), name)) {
      return i;
    }
  }
  return -1;
}

void TAbArchiveList::Clear() noexcept {
  FList.clear();
  HashTable.fill(-1);
}

// ---------------------------------------------------------------------------
// TAbArchive

void TAbArchive::Load() {
  try {
    LoadArchive();
  } catch (...) {
    DoLoad();
    throw;
  }
  DoLoad();
}

void TAbArchive::DoProcessItemFailure(const TAbZipItem &item, TAbProcessType processType, TAbErrorClass errorClass,
                                      int errorCode, std::string_view message) {
  if (OnProcessItemFailure) {
    OnProcessItemFailure(*this, item, processType, errorClass, errorCode, message);
  }
}

void TAbArchive::DoLoad() {
  if (OnLoad) {
    OnLoad(*this);
  }
}

// ---------------------------------------------------------------------------
// TAbZipArchive: opening

// The end of central directory record (APPNOTE 4.3.16) is the last record of
// the archive, 22 bytes plus a comment of up to 65535 bytes. Data after the
// archive or a comment means it is not simply the last 22 bytes, so it is
// searched for backwards.
std::int64_t TAbZipArchive::FindCentralDirectoryTail(TStream &stream) {
  using End = layout::TEndOfCentralDirectory;
  constexpr auto RecordSize = static_cast<std::int64_t>(End::Size);
  constexpr std::int64_t FirstWindow = 512;
  constexpr std::int64_t LargestWindow = 65536;
  const std::int64_t size = stream.Size();

  // Most archives end with the record and no comment: probe that first.
  if (size >= RecordSize) {
    std::array<std::byte, End::Size> record{};
    stream.SetPosition(size - RecordSize);
    stream.ReadBuffer(record);
    if (Read(record, End::Signature) == AbZipEndCentralDirectorySignature && Read(record, End::CommentLength) == 0) {
      stream.SetPosition(size - RecordSize);
      return size - RecordSize;
    }
  }

  // Then windows from the end backwards, doubling up to 64 KiB, each ending
  // 22 bytes after the start of the one before so that a record lying across
  // the border is seen whole. In a window, the candidate nearest the end is
  // taken; it is accepted when its comment fits in the bytes that follow it.
  // A rejected candidate ends the window: the search goes on in the next.
  std::vector<std::byte> buffer(static_cast<std::size_t>(LargestWindow));
  std::int64_t windowSize = FirstWindow;
  std::int64_t windowEnd = size;
  for (;;) {
    std::int64_t start = windowEnd - windowSize;
    const bool last = start <= 0;
    if (last) {
      start = 0; // keeps its size, so it may reach over searched bytes
    }
    const auto length = static_cast<std::size_t>(std::min(windowSize, size - start));
    stream.SetPosition(start);
    std::span<std::byte> window(buffer.data(), length);
    ReadUnchecked(stream, window);
    const std::size_t got = static_cast<std::size_t>(std::min<std::int64_t>(stream.Position() - start, length));
    if (got < static_cast<std::size_t>(RecordSize)) {
      return -1;
    }
    for (std::size_t pos = got - static_cast<std::size_t>(RecordSize) + 1; pos-- > 0;) {
      const auto record = window.subspan(pos, End::Size);
      if (Read(record, End::Signature) != AbZipEndCentralDirectorySignature) {
        continue;
      }
      const std::int64_t recordPos = start + static_cast<std::int64_t>(pos);
      const std::int64_t commentLength = Read(record, End::CommentLength);
      if (commentLength <= size - (recordPos + RecordSize)) {
        stream.SetPosition(recordPos);
        return recordPos;
      }
      break;
    }
    if (last) {
      return -1;
    }
    windowEnd = start + RecordSize;
    windowSize = std::min(windowSize * 2, LargestWindow);
  }
}

std::string TAbZipArchive::DecodeItemName(std::string_view rawName, std::uint16_t flags, std::uint8_t hostOS,
                                          std::string_view extraField) {
  // 1. The language encoding flag (bit 11), or bytes that can only be UTF-8.
  if ((flags & AbFlagUtf8) != 0 || (HasHighByte(rawName) && FormsUtf8(rawName))) {
    return SanitizeUtf8(rawName);
  }
  // 2. Info-ZIP's Unicode path field: version 1, the CRC-32 of the raw name
  // (so a renamed entry whose field was not updated is not trusted), then the
  // name in UTF-8.
  using UnicodePath = layout::TInfoZipUnicodePath;
  if (const auto up = FindExtraSubfield(extraField, AbInfoZipUnicodePathId);
      up && up->size() > UnicodePath::NameStart + 1 && ReadLe<std::uint8_t>(*up, UnicodePath::Version.Offset) == 1 &&
      ReadLe<std::uint32_t>(*up, UnicodePath::NameCrc32.Offset) == AbCrc32Of(std::as_bytes(std::span(rawName)))) {
    return SanitizeUtf8(up->substr(UnicodePath::NameStart));
  }
  // 3. The "NUCX" field: a count k, then k UTF-16 code units.
  using XceedName = layout::TXceedUnicodeName;
  if (const auto nu = FindExtraSubfield(extraField, AbXceedUnicodeExtraFieldId);
      nu && nu->size() > XceedName::UnitsStart + 2 && nu->substr(0, XceedName::Tag.size()) == XceedName::Tag &&
      nu->size() ==
          XceedName::UnitsStart + 2 * std::uint64_t{ReadLe<std::uint32_t>(*nu, XceedName::UnitCount.Offset)}) {
    std::u16string units((nu->size() - XceedName::UnitsStart) / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      units[i] = ReadLe<char16_t>(*nu, XceedName::UnitsStart + 2 * i);
    }
    return Utf16ToUtf8(units);
  }
  // 4. A single-byte code page: OEM for MS-DOS hosts or names that look like
  // OEM text, otherwise ANSI.
  const int ansi = TCodePages::AnsiCodePage();
  const int oem = TCodePages::OemCodePage();
  int codePage = ansi;
  if (ansi != oem && (hostOS == 0 || TCodePages::LooksLikeOemText(rawName))) {
    codePage = oem;
  }
  return TCodePages::ToUtf8(codePage, rawName);
}

// One central directory header (APPNOTE 4.3.12) with its name, extra field
// and comment, and the item made from it.
TAbZipItem TAbZipArchive::LoadItem() {
  using Header = layout::TCentralDirectoryHeader;
  std::array<std::byte, Header::Size> h{};
  ReadUnchecked(FStream, h);
  TAbZipItem item;
  TAbZipDirectoryFileHeader &info = item.FItemInfo;
  info.Signature = Read(h, Header::Signature);
  if (info.Signature != AbZipCentralDirectorySignature) {
    throw EAbZipInvalid();
  }
  info.VersionMadeBy = Read(h, Header::VersionMadeBy);
  info.VersionNeededToExtract = Read(h, Header::VersionNeeded);
  info.GeneralPurposeBitFlag = Read(h, Header::Flags);
  info.CompressionMethod = Read(h, Header::CompressionMethod);
  info.LastModFileTime = Read(h, Header::LastModFileTime);
  info.LastModFileDate = Read(h, Header::LastModFileDate);
  info.CRC32 = Read(h, Header::Crc32);
  info.CompressedSize = Read(h, Header::CompressedSize);
  info.UncompressedSize = Read(h, Header::UncompressedSize);
  info.FileNameLength = Read(h, Header::FileNameLength);
  info.ExtraFieldLength = Read(h, Header::ExtraFieldLength);
  info.FileCommentLength = Read(h, Header::FileCommentLength);
  info.DiskNumberStart = Read(h, Header::DiskNumberStart);
  info.InternalFileAttributes = Read(h, Header::InternalAttributes);
  info.ExternalFileAttributes = Read(h, Header::ExternalAttributes);
  info.RelativeOffsetOfLocalHeader = Read(h, Header::LocalHeaderOffset);
  info.FileName = ReadUncheckedString(FStream, info.FileNameLength);
  info.ExtraField = ReadCheckedString(FStream, info.ExtraFieldLength);
  info.FileComment = ReadUncheckedString(FStream, info.FileCommentLength);

  item.FCompressedSize = info.CompressedSize;
  item.FUncompressedSize = info.UncompressedSize;
  item.FRelativeOffset = info.RelativeOffsetOfLocalHeader;
  item.FDiskNumberStart = info.DiskNumberStart;

  // Zip64 extended information (APPNOTE 4.5.3): only the fields whose header
  // value is escaped are present, always in this order.
  if (const auto z64 = FindExtraSubfield(info.ExtraField, AbZip64ExtraFieldId)) {
    std::size_t pos = 0;
    const auto take = [&](std::size_t width) -> std::uint64_t {
      if (z64->size() - pos < width) {
        throw EReadError();
      }
      const std::uint64_t v = width == 8 ? ReadLe<std::uint64_t>(*z64, pos) : ReadLe<std::uint32_t>(*z64, pos);
      pos += width;
      return v;
    };
    if (info.UncompressedSize == 0xFFFFFFFFu) {
      item.FUncompressedSize = static_cast<std::int64_t>(take(8));
    }
    if (info.CompressedSize == 0xFFFFFFFFu) {
      item.FCompressedSize = static_cast<std::int64_t>(take(8));
    }
    if (info.RelativeOffsetOfLocalHeader == 0xFFFFFFFFu) {
      item.FRelativeOffset = static_cast<std::int64_t>(take(8));
    }
    if (info.DiskNumberStart == 0xFFFFu) {
      item.FDiskNumberStart = static_cast<std::uint32_t>(take(4));
    }
  }

  item.FFileName = DecodeItemName(info.FileName, info.GeneralPurposeBitFlag, item.HostOS(), info.ExtraField);
  return item;
}

namespace {

// The fields of the end of central directory record (APPNOTE 4.3.16) as
// stored; the comment follows the record.
struct TEndRecord {
  std::uint16_t DiskNumber = 0;
  std::uint16_t StartDiskNumber = 0;
  std::uint16_t EntriesOnDisk = 0;
  std::uint16_t TotalEntries = 0;
  std::uint32_t DirectorySize = 0;
  std::uint32_t DirectoryOffset = 0;
  std::uint16_t CommentLength = 0;

  // A field at its largest value means the real one is in the Zip64 record
  // (APPNOTE 4.4.1.4).
  [[nodiscard]] bool NeedsZip64() const noexcept {
    return DiskNumber == 0xFFFFu || StartDiskNumber == 0xFFFFu || EntriesOnDisk == 0xFFFFu || TotalEntries == 0xFFFFu ||
           DirectorySize == 0xFFFFFFFFu || DirectoryOffset == 0xFFFFFFFFu;
  }
};

// Reads the end record at position; the stream is left at its comment.
TEndRecord ReadEndRecord(TStream &stream, std::int64_t position) {
  using End = layout::TEndOfCentralDirectory;
  std::array<std::byte, End::Size> bytes{};
  stream.SetPosition(position);
  stream.ReadBuffer(bytes);
  if (Read(bytes, End::Signature) != AbZipEndCentralDirectorySignature) {
    throw EAbZipInvalid();
  }
  TEndRecord record;
  record.DiskNumber = Read(bytes, End::DiskNumber);
  record.StartDiskNumber = Read(bytes, End::StartDiskNumber);
  record.EntriesOnDisk = Read(bytes, End::EntriesOnDisk);
  record.TotalEntries = Read(bytes, End::TotalEntries);
  record.DirectorySize = Read(bytes, End::DirectorySize);
  record.DirectoryOffset = Read(bytes, End::DirectoryOffset);
  record.CommentLength = Read(bytes, End::CommentLength);
  return record;
}

// What the Zip64 locator (APPNOTE 4.3.15) tells.
struct TZip64LocatorFields {
  std::uint64_t RecordOffset = 0;
  std::uint32_t TotalDisks = 0;
};

// The locator sits just before the end record; it is looked for byte by byte
// backwards from there, and an archive without one is invalid.
TZip64LocatorFields FindZip64Locator(TStream &stream, std::int64_t endRecord) {
  using Locator = layout::TZip64Locator;
  constexpr auto LocatorSize = static_cast<std::int64_t>(Locator::Size);
  std::int64_t pos = endRecord - LocatorSize;
  // Scan in memory chunks; each position needs its 20 bytes, which always
  // lie before the end record.
  std::vector<std::byte> chunk;
  for (;;) {
    if (pos < 0) {
      throw EAbZipInvalid();
    }
    const std::int64_t chunkStart = std::max<std::int64_t>(0, pos - 65536);
    chunk.resize(static_cast<std::size_t>(pos - chunkStart + LocatorSize));
    stream.SetPosition(chunkStart);
    stream.ReadBuffer(chunk);
    for (std::int64_t p = pos; p >= chunkStart; --p) {
      const auto record = std::span<const std::byte>(chunk).subspan(static_cast<std::size_t>(p - chunkStart));
      if (Read(record, Locator::Signature) == AbZip64EndCentralDirectoryLocatorSignature) {
        return {Read(record, Locator::RecordOffset), Read(record, Locator::TotalDisks)};
      }
    }
    pos = chunkStart - 1;
  }
}

// The Zip64 end of central directory record (APPNOTE 4.3.14) at offset gives
// the fields that the end record escaped.
void ReadZip64Record(TStream &stream, std::uint64_t offset, const TEndRecord &end, TAbZipDirectoryFileFooter &info) {
  using Zip64End = layout::TZip64EndOfCentralDirectory;
  std::array<std::byte, Zip64End::Size> rec{};
  stream.SetPosition(static_cast<std::int64_t>(offset));
  if (static_cast<std::uint64_t>(stream.Position()) != offset) {
    throw EReadError();
  }
  stream.ReadBuffer(rec);
  if (Read(rec, Zip64End::Signature) != AbZip64EndCentralDirectorySignature) {
    throw EAbZipInvalid();
  }
  if (end.StartDiskNumber == 0xFFFFu) {
    info.FStartDiskNumber = Read(rec, Zip64End::StartDiskNumber);
  }
  if (end.EntriesOnDisk == 0xFFFFu) {
    info.FEntriesOnDisk = static_cast<std::int64_t>(Read(rec, Zip64End::EntriesOnDisk));
  }
  if (end.TotalEntries == 0xFFFFu) {
    info.FTotalEntries = static_cast<std::int64_t>(Read(rec, Zip64End::TotalEntries));
  }
  if (end.DirectorySize == 0xFFFFFFFFu) {
    info.FDirectorySize = static_cast<std::int64_t>(Read(rec, Zip64End::DirectorySize));
  }
  if (end.DirectoryOffset == 0xFFFFFFFFu) {
    info.FDirectoryOffset = static_cast<std::int64_t>(Read(rec, Zip64End::DirectoryOffset));
  }
}

} // namespace

void TAbZipArchive::LoadArchive() {
  FItemList.Clear();
  FInfo = {};
  if (FStream.Size() == 0) {
    FStatus = TAbArchiveStatus::asReady; // an empty stream is an empty archive
    return;
  }

  const std::int64_t tail = FindCentralDirectoryTail(FStream);
  if (tail < 0) {
    FStatus = TAbArchiveStatus::asInvalid;
    throw EAbZipInvalid();
  }

  const TEndRecord end = ReadEndRecord(FStream, tail);
  FInfo.FDiskNumber = end.DiskNumber;
  FInfo.FStartDiskNumber = end.StartDiskNumber;
  FInfo.FEntriesOnDisk = end.EntriesOnDisk;
  FInfo.FTotalEntries = end.TotalEntries;
  FInfo.FDirectorySize = end.DirectorySize;
  FInfo.FDirectoryOffset = end.DirectoryOffset;
  FInfo.FZipfileComment = ReadCheckedString(FStream, end.CommentLength);

  std::optional<TZip64LocatorFields> locator;
  if (end.NeedsZip64()) {
    locator = FindZip64Locator(FStream, tail);
    FInfo.FDiskNumber = locator->TotalDisks - 1u;
  }
  if (FInfo.FDiskNumber != 0) {
    throw EAbZipBadSpanStream();
  }
  if (locator) {
    ReadZip64Record(FStream, locator->RecordOffset, end, FInfo);
  }

  LoadCentralDirectory();
  FStatus = TAbArchiveStatus::asReady;
}

// The central directory (APPNOTE 4.3.12) at its absolute offset; no
// correction is made for data placed before the archive. Every header read
// consumes at least 46 bytes or fails, so a huge entry count from a damaged
// record ends at the stream's end. A negative offset (a Zip64 value of 2^63
// or more) is no position: seeking would clamp it to 0 and read whatever
// lies there as the directory.
void TAbZipArchive::LoadCentralDirectory() {
  if (FInfo.FDirectoryOffset < 0) {
    throw EAbZipInvalid();
  }
  FStream.SetPosition(FInfo.FDirectoryOffset);
  while (static_cast<std::int64_t>(FItemList.Count()) < FInfo.FTotalEntries) {
    FItemList.Add(LoadItem());
  }
}

// ---------------------------------------------------------------------------
// TAbZipArchive: extraction

// The local file header (APPNOTE 4.3.7). Only its flags, time and the
// lengths of name and extra field are used: sizes, CRC, method and the
// encryption flag come from the central directory, and a data descriptor
// after the data is never read.
TAbZipArchive::TLocalHeader TAbZipArchive::ReadLocalHeader(const TAbZipItem &item) {
  // A negative offset (from a damaged Zip64 field) is no position in the
  // stream: nothing can be read there. Seeking would clamp it to 0 and read
  // the first entry's header instead.
  using Header = layout::TLocalFileHeader;
  std::array<std::byte, Header::Size> lh{};
  if (item.RelativeOffset() >= 0) {
    FStream.SetPosition(item.RelativeOffset());
    ReadUnchecked(FStream, lh);
  }
  if (Read(lh, Header::Signature) != AbZipLocalFileHeaderSignature) {
    throw EAbZipInvalid();
  }
  TLocalHeader header;
  header.Flags = Read(lh, Header::Flags);
  header.Time = Read(lh, Header::LastModFileTime);
  const std::int64_t nameLength = Read(lh, Header::FileNameLength);
  const std::int64_t extraLength = Read(lh, Header::ExtraFieldLength);
  const std::int64_t extraStart = FStream.Seek(nameLength, TSeekOrigin::soCurrent);
  if (FStream.Seek(extraLength, TSeekOrigin::soCurrent) - extraStart < extraLength) {
    throw EReadError();
  }
  header.DataStart = extraStart + extraLength;
  return header;
}

TAbUnzipRequest TAbZipArchive::UnzipRequest(std::size_t index) {
  const TAbZipItem &item = FItemList[index];
  if ((item.VersionNeededToExtract() & 0xFFu) > 63) {
    throw EAbZipVersion(); // needs a feature beyond APPNOTE 6.3
  }
  const TLocalHeader header = ReadLocalHeader(item);

  // When the local header defers CRC and sizes to a data descriptor (bit 3)
  // the writer could not know the CRC when it made the encryption header,
  // so the header's check byte is the high byte of the DOS time instead.
  TAbUnzipRequest request;
  request.CheckValue =
      (header.Flags & AbFlagDataDescriptor) != 0 ? static_cast<std::uint32_t>(header.Time) << 16 : item.CRC32();
  request.Data = std::make_unique<TAbUnzipSubsetStream>(FStream, header.DataStart, item.CompressedSize());
  request.Password = &FPassword;
  request.PasswordRetries = FPasswordRetries;
  request.OnNeedPassword = &OnNeedPassword;
  return request;
}

std::optional<TAbItemFailure> TAbZipArchive::Extract(std::size_t index, TStream *stream) {
  const TAbZipItem &item = FItemList[index];
  try {
    if (stream == nullptr) {
      throw EAbBadStream();
    }
    if (!AbUnzipToStream(item, UnzipRequest(index), *stream).CrcMatched) {
      return TAbItemFailure{TAbErrorClass::ecArchive, AbZipBadCRC, EAbZipBadCRC().what()};
    }
    return std::nullopt;
  } catch (const EAbException &e) {
    return TAbItemFailure{TAbErrorClass::ecArchive, e.ErrorCode(), e.what()};
  } catch (const EInOutError &e) {
    return TAbItemFailure{TAbErrorClass::ecInOutError, e.ErrorCode(), e.what()};
  } catch (const EFOpenError &e) {
    return TAbItemFailure{TAbErrorClass::ecFileOpenError, 0, e.what()};
  } catch (const EFCreateError &e) {
    return TAbItemFailure{TAbErrorClass::ecFileCreateError, 0, e.what()};
  } catch (const EFilerError &e) {
    return TAbItemFailure{TAbErrorClass::ecFilerError, 0, e.what()};
  } catch (const std::exception &e) {
    return TAbItemFailure{TAbErrorClass::ecOther, 0, e.what()};
  } catch (...) {
    return TAbItemFailure{TAbErrorClass::ecOther, 0, "Unknown error"};
  }
}

void TAbZipArchive::ExtractItemToStreamAt(std::size_t index, TStream *stream) {
  if (const auto failure = Extract(index, stream)) {
    DoProcessItemFailure(FItemList[index], TAbProcessType::ptExtract, failure->ErrorClass, failure->ErrorCode,
                         failure->Message);
  }
}

std::optional<TAbItemFailure> TAbZipArchive::ExtractItemTo(std::size_t index, TStream &target) {
  return Extract(index, &target);
}

std::optional<TAbItemRange> TAbZipArchive::ItemRange(std::size_t index) {
  const TAbZipItem &item = FItemList[index];
  TLocalHeader header;
  try {
    header = ReadLocalHeader(item);
  } catch (const std::exception &) {
    return std::nullopt;
  }
  // The same bytes the data view of an extraction covers.
  const std::int64_t size = std::max<std::int64_t>(0, item.CompressedSize());
  const std::int64_t end = header.DataStart > std::numeric_limits<std::int64_t>::max() - size
                               ? std::numeric_limits<std::int64_t>::max()
                               : header.DataStart + size;
  return TAbItemRange{item.RelativeOffset(), end};
}

std::optional<std::pair<std::size_t, std::size_t>> TAbZipArchive::FindOverlappingItems() {
  std::vector<std::pair<TAbItemRange, std::size_t>> ranges;
  ranges.reserve(Count());
  for (std::size_t i = 0; i < Count(); ++i) {
    if (const auto range = ItemRange(i)) {
      ranges.emplace_back(*range, i);
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const auto &a, const auto &b) {
    return a.first.Start != b.first.Start ? a.first.Start < b.first.Start : a.second < b.second;
  });
  // Sorted by start, a range overlaps an earlier one exactly when it starts
  // before the furthest end seen so far.
  std::size_t furthest = 0;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    if (k > 0 && ranges[k].first.Start < ranges[furthest].first.End) {
      return std::pair{ranges[furthest].second, ranges[k].second};
    }
    if (k == 0 || ranges[k].first.End > ranges[furthest].first.End) {
      furthest = k;
    }
  }
  return std::nullopt;
}

} // namespace velmora::archive
