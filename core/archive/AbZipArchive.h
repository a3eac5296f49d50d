#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "archive/AbZipExtract.h"
#include "archive/AbZipTypes.h"
#include "util/Stream.h"

namespace velmora::archive {

enum class TAbArchiveStatus { asInvalid, asReady };

// The kind of work during which an item failed.
enum class TAbProcessType { ptAdd, ptDelete, ptExtract, ptFreshen, ptMove, ptReplace, ptFoundUnhandled };

// How a contained failure is classified for the item-failure hook.
enum class TAbErrorClass { ecArchive, ecInOutError, ecFilerError, ecFileCreateError, ecFileOpenError, ecOther };

// A failure contained inside one extraction, as the item-failure hook gets it.
struct TAbItemFailure {
  TAbErrorClass ErrorClass = TAbErrorClass::ecOther;
  int ErrorCode = 0;
  std::string Message;
};

// Where an entry lies in the archive: from its local header to the end of
// its data (a data descriptor after the data is not counted).
struct TAbItemRange {
  std::int64_t Start = 0; // the local header
  std::int64_t End = 0;   // one past the last data byte
};

class TAbArchive;
using TAbArchiveItemFailureEvent =
    std::function<void(TAbArchive &sender, const TAbZipItem &item, TAbProcessType processType, TAbErrorClass errorClass,
                       int errorCode, std::string_view message)>;

// The general archive: a source stream it does not own, a status and the
// items. Only reading is supported; the writing side of the format is not
// needed by anything that uses this library.
class TAbArchive {
public:
  explicit TAbArchive(TStream &stream) : FStream(stream) {}
  TAbArchive(const TAbArchive &) = delete;
  TAbArchive &operator=(const TAbArchive &) = delete;
  virtual ~TAbArchive() = default;

  // Reads the archive's directory, then sends the loaded notification,
  // whether or not the load succeeded.
  void Load();
  virtual void ExtractItemToStreamAt(std::size_t index, TStream *stream) = 0;

  [[nodiscard]] TAbArchiveStatus Status() const noexcept { return FStatus; }
  [[nodiscard]] const TAbArchiveList &ItemList() const noexcept { return FItemList; }
  [[nodiscard]] std::size_t Count() const noexcept { return FItemList.Count(); }
  [[nodiscard]] TStream &Stream() noexcept { return FStream; }

  TAbArchiveItemFailureEvent OnProcessItemFailure;
  std::function<void(TAbArchive &sender)> OnLoad;

protected:
  virtual void LoadArchive() = 0;
  virtual void DoProcessItemFailure(const TAbZipItem &item, TAbProcessType processType, TAbErrorClass errorClass,
                                    int errorCode, std::string_view message);
  virtual void DoLoad();

  TStream &FStream;
  TAbArchiveStatus FStatus = TAbArchiveStatus::asReady;
  TAbArchiveList FItemList;
};

// A ZIP archive read from a seekable stream (APPNOTE.TXT).
class TAbZipArchive final : public TAbArchive {
public:
  explicit TAbZipArchive(TStream &stream) : TAbArchive(stream) {}

  void ExtractItemToStreamAt(std::size_t index, TStream *stream) override;
  // The same extraction without the hook: the plain bytes go to target as
  // they are decoded (so any stream, a file or a discarding one, serves), and
  // a failure is returned instead of reported. Whatever was written before a
  // failure stays written; it is never more than the item's uncompressed size.
  [[nodiscard]] std::optional<TAbItemFailure> ExtractItemTo(std::size_t index, TStream &target);

  // What an extraction of the item needs besides the item: its data view
  // (after the local header), the archive's password and hook, and the value
  // the encryption header is checked against. Raises as an extraction would
  // when the item needs a newer version or its local header is damaged.
  [[nodiscard]] TAbUnzipRequest UnzipRequest(std::size_t index);

  // The range of the item's local header and data, or nothing when its local
  // header cannot be read. Reads only the local header.
  [[nodiscard]] std::optional<TAbItemRange> ItemRange(std::size_t index);
  // Two items whose ranges share bytes (the first pair found, lower start
  // first), or nothing. Sound archives never have them; an archive that does
  // can make many large entries out of the same few compressed bytes.
  [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> FindOverlappingItems();

  [[nodiscard]] const TAbZipDirectoryFileFooter &Footer() const noexcept { return FInfo; }
  [[nodiscard]] const std::string &Password() const noexcept { return FPassword; }
  void SetPassword(std::string password) { FPassword = std::move(password); }
  [[nodiscard]] std::uint8_t PasswordRetries() const noexcept { return FPasswordRetries; }
  void SetPasswordRetries(std::uint8_t retries) noexcept { FPasswordRetries = retries; }

  TAbNeedPasswordEvent OnNeedPassword;

  // The position of the end of central directory record, or -1; the stream
  // is left there when one is found. Public for tests of the search.
  static std::int64_t FindCentralDirectoryTail(TStream &stream);
  // Decodes an entry name from its raw bytes, flags, host system and extra
  // field, in UTF-8.
  static std::string DecodeItemName(std::string_view rawName, std::uint16_t flags, std::uint8_t hostOS,
                                    std::string_view extraField);

protected:
  void LoadArchive() override;

private:
  // What extraction takes from an item's local header.
  struct TLocalHeader {
    std::uint16_t Flags = 0;
    std::uint16_t Time = 0;
    std::int64_t DataStart = 0;
  };

  // Reads the items of the central directory that FInfo places.
  void LoadCentralDirectory();
  TAbZipItem LoadItem();
  TLocalHeader ReadLocalHeader(const TAbZipItem &item);
  std::optional<TAbItemFailure> Extract(std::size_t index, TStream *stream);

  TAbZipDirectoryFileFooter FInfo;
  std::string FPassword;
  std::uint8_t FPasswordRetries = 3;
};

} // namespace velmora::archive
