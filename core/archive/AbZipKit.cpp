/*
 * Wraps a reading archive over a stream it borrows: SetStream builds and loads a TAbZipArchive,
 * copying the kit's password and retry count and forwarding its hooks to the kit's own. When an
 * entry source is set, FindFile and ExtractToStream go to it and the archive is bypassed.
 */
#include "archive/AbZipKit.h"

#include "archive/AbExceptions.h"

namespace velmora::archive {

void TAbZipKit::SetStream(TStream *stream) {
  // Dropped first, so a null stream leaves no archive that still refers to the old stream.
  FArchive.reset();
  FStream = stream;
  if (stream == nullptr) {
    return;
  }
  FArchive = std::make_unique<TAbZipArchive>(*stream);
  FArchive->SetPassword(FPassword);
  FArchive->SetPasswordRetries(FPasswordRetries);
  // The hooks are looked up at call time, so they may be set after opening.
  FArchive->OnProcessItemFailure = [this](TAbArchive &sender, const TAbZipItem &item, TAbProcessType processType,
                                          TAbErrorClass errorClass, int errorCode, std::string_view message) {
    if (OnProcessItemFailure) {
      OnProcessItemFailure(sender, item, processType, errorClass, errorCode, message);
    }
  };
  FArchive->OnNeedPassword = [this](std::string &newPassword) {
    if (OnNeedPassword) {
      OnNeedPassword(newPassword);
    }
  };
  FArchive->Load();
}

void TAbZipKit::SetPassword(std::string password) {
  FPassword = std::move(password);
  if (FArchive) {
    FArchive->SetPassword(FPassword);
  }
}

void TAbZipKit::SetPasswordRetries(std::uint8_t retries) {
  // Unlike the password, the count is the archive's own from its opening on.
  FPasswordRetries = retries;
}

int TAbZipKit::FindFile(std::string_view name) const noexcept {
  // An entry source takes precedence even over an open archive.
  if (FSource) {
    return FSource->FindFile(name);
  }
  if (!FArchive) {
    return -1;
  }
  return FArchive->ItemList().Find(name);
}

void TAbZipKit::ExtractToStream(std::string_view name, TStream *stream) {
  if (FSource) {
    // With a source, a null stream writes nothing and raises nothing.
    if (stream != nullptr) {
      FSource->ExtractToStream(name, *stream);
    }
    return;
  }
  if (!FArchive || FArchive->Status() != TAbArchiveStatus::asReady) {
    throw EAbNoArchive();
  }
  const int index = FindFile(name);
  // A name with no entry is ignored rather than raised.
  if (index < 0) {
    return;
  }
  FArchive->ExtractItemToStreamAt(static_cast<std::size_t>(index), stream);
}

} // namespace velmora::archive
