#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/AbZipArchive.h"

namespace velmora::archive {

enum class TAbArchiveType { atUnknown, atZip };

// Where the entries come from instead of an archive: the author's site folder
// while an app is developed. Same lookups, same answers as a package, so the
// rest of the program cannot tell the two apart.
class IAbEntrySource {
public:
  virtual ~IAbEntrySource() = default;
  // As TAbZipKit::FindFile: an index per entry, -1 when there is none.
  [[nodiscard]] virtual int FindFile(std::string_view name) const noexcept = 0;
  // Writes the entry's bytes into stream; nothing when there is none. A file
  // that cannot be read raises.
  virtual void ExtractToStream(std::string_view name, TStream &stream) const = 0;
};

// The reader of a site package: settings, the open archive, and the two
// operations the rest of the program uses, FindFile and ExtractToStream.
// It never writes an archive and never owns the stream it reads.
class TAbZipKit {
public:
  TAbZipKit() = default;
  TAbZipKit(const TAbZipKit &) = delete;
  TAbZipKit &operator=(const TAbZipKit &) = delete;

  // Assigning a stream discards the open archive and opens the one in the
  // stream (nullptr just closes). Raises the archive errors of opening.
  void SetStream(TStream *stream);
  [[nodiscard]] TStream *Stream() const noexcept { return FStream; }

  [[nodiscard]] const std::string &Password() const noexcept { return FPassword; }
  // Also replaces the open archive's password.
  void SetPassword(std::string password);
  [[nodiscard]] std::uint8_t PasswordRetries() const noexcept { return FPasswordRetries; }
  // Taken by the archive when it is opened; an open archive keeps its own.
  void SetPasswordRetries(std::uint8_t retries);

  // The format is always ZIP: never guessed from the data.
  void SetArchiveType(TAbArchiveType type) noexcept { FArchiveType = type; }
  [[nodiscard]] TAbArchiveType ArchiveType() const noexcept { return FArchiveType; }
  void SetForceType(bool force) noexcept { FForceType = force; }
  [[nodiscard]] bool ForceType() const noexcept { return FForceType; }

  // The index of the entry whose name matches (ASCII letters without regard
  // to case), the later one of equal names; -1 when none or no archive.
  [[nodiscard]] int FindFile(std::string_view name) const noexcept;
  // Writes the plain bytes of the entry FindFile finds into stream from its
  // position. Raises only EAbNoArchive; every failure of the extraction
  // itself goes to OnProcessItemFailure.
  void ExtractToStream(std::string_view name, TStream *stream);

  // Serves FindFile and ExtractToStream from source instead of the archive
  // (nullptr goes back to the archive).
  void SetEntrySource(std::shared_ptr<const IAbEntrySource> source) noexcept { FSource = std::move(source); }
  [[nodiscard]] const IAbEntrySource *EntrySource() const noexcept { return FSource.get(); }

  [[nodiscard]] TAbZipArchive *Archive() const noexcept { return FArchive.get(); }
  [[nodiscard]] std::size_t Count() const noexcept { return FArchive ? FArchive->Count() : 0; }

  TAbArchiveItemFailureEvent OnProcessItemFailure;
  TAbNeedPasswordEvent OnNeedPassword;

private:
  std::string FPassword;
  std::uint8_t FPasswordRetries = 3;
  TAbArchiveType FArchiveType = TAbArchiveType::atZip;
  bool FForceType = true;
  TStream *FStream = nullptr;
  std::unique_ptr<TAbZipArchive> FArchive;
  std::shared_ptr<const IAbEntrySource> FSource;
};

} // namespace velmora::archive
