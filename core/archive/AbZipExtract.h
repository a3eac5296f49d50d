#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "util/Stream.h"

namespace velmora::archive {

class TAbZipItem;

// Asked for a new password when the one in use fails; starts from the
// current one. An empty answer aborts the extraction.
using TAbNeedPasswordEvent = std::function<void(std::string &newPassword)>;

// What one extraction needs besides the item.
struct TAbUnzipRequest {
  std::unique_ptr<TStream> Data; // exactly the entry's compressed bytes (the data view)
  std::string *Password = nullptr;
  std::uint8_t PasswordRetries = 3;
  std::uint32_t CheckValue = 0;
  TAbNeedPasswordEvent *OnNeedPassword = nullptr;
};

// The outcome of decoding one entry that raised nothing.
struct TAbUnzipResult {
  bool CrcMatched = true;
};

// The source of the entry's (still compressed) bytes: the data view itself,
// or a decrypting reader over it once the password has been accepted (asking
// the hook for another one as an extraction does). Raises
// EAbZipInvalidPassword or EAbUserAbort when no password passes.
std::unique_ptr<TStream> AbUnzipSource(const TAbZipItem &item, TAbUnzipRequest &request);

// Checks the password, decrypts, decodes by method and writes the plain
// bytes to the target as they are decoded, never more than the item's
// uncompressed size. Raises on every failure except a CRC-32 mismatch, which
// is returned so that the caller can report it; output that passes the
// uncompressed size, or falls short of it with a matching CRC-32, raises
// EAbZipBadSize.
TAbUnzipResult AbUnzipToStream(const TAbZipItem &item, TAbUnzipRequest request, TStream &target);

// Method 8 through zlib's raw inflate. Exposed for the benchmarks and tests.
// zlib decodes at most one byte past the output limit (a negative limit counts
// as 0); output past it raises EAbZipBadSize after the first outputLimit
// bytes were written, as Inflate does.
void AbInflateWithZlib(TStream &source, TStream &target,
                       std::int64_t outputLimit = std::numeric_limits<std::int64_t>::max());

} // namespace velmora::archive
