// The name of a run folder, the same on every system:
//   velmora-UID-PIDNS-PID-START-XXXXXX
// UID and PIDNS are 0 where the system has neither; START is the process's
// start time as the system counts it; XXXXXX is six random letters.
#include "util/RunFolder.h"

#include <charconv>
#include <string>
#include <system_error>

namespace velmora {

namespace {

// Reads the decimal number that runs up to the next "-" and moves past the
// "-". No sign, no leading zero (one name per run), nothing but digits.
template <typename T> bool ReadNumber(std::string_view &text, T &value) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0 || (text[0] == '0' && dash > 1)) {
    return false;
  }
  // from_chars reads the range it is given, not up to a NUL.
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + dash, value);
  if (ec != std::errc() || ptr != text.data() + dash) {
    return false;
  }
  text.remove_prefix(dash + 1);
  return true;
}

bool IsLetter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::string TRunFolder::NameOf(const TRunIdentity &run, std::string_view suffix) {
  return std::string(NamePrefix) + std::to_string(run.Uid) + "-" + std::to_string(run.PidNamespace) + "-" +
         std::to_string(run.Pid) + "-" + std::to_string(run.StartTime) + "-" + std::string(suffix);
}

std::optional<TRunIdentity> TRunFolder::ParseName(std::string_view name) {
  if (!name.starts_with(NamePrefix)) {
    return std::nullopt;
  }
  name.remove_prefix(NamePrefix.size());
  TRunIdentity run;
  if (!ReadNumber(name, run.Uid) || !ReadNumber(name, run.PidNamespace) || !ReadNumber(name, run.Pid) ||
      !ReadNumber(name, run.StartTime) || run.Pid <= 0 || name.size() != SuffixLength) {
    return std::nullopt;
  }
  for (const char c : name) {
    if (!IsLetter(c)) {
      return std::nullopt;
    }
  }
  return run;
}

} // namespace velmora
