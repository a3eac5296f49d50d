/*
 * Builds and checks the one-line password-check text: the tag, a salt, a space and the SHA-256 hex
 * digest of the salt followed by the password, ending in a newline. Matching trims the text,
 * insists on the exact 32+1+64 shape in lower-case hex, and recomputes the digest from the stored
 * salt.
 */
#include "site/PasswordCheck.h"

#include <algorithm>

#include "util/Sha256.h"

namespace velmora {

namespace {

bool IsLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

std::string PasswordCheckText(std::string_view salt, std::string_view password) {
  return std::string(PasswordCheckTag) + std::string(salt) + " " +
         TSha256::HexDigest(std::string(salt) + std::string(password)) + "\n";
}

std::optional<bool> PasswordCheckMatches(std::string_view text, std::string_view password) {
  // The section may be padded with NULs by the compiler.
  text = text.substr(0, text.find('\0'));
  if (!text.starts_with(PasswordCheckTag)) {
    return std::nullopt;
  }
  text.remove_prefix(PasswordCheckTag.size());
  // Trailing newlines and spaces are stripped so the written "\n" and any padding spaces do not
  // affect the length check.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  const std::size_t space = text.find(' ');
  if (space != 32 || text.size() != 32 + 1 + 64) {
    return std::nullopt;
  }
  const std::string_view salt = text.substr(0, 32);
  const std::string_view hash = text.substr(33);
  if (!IsLowerHex(salt) || !IsLowerHex(hash)) {
    return std::nullopt;
  }
  return TSha256::HexDigest(std::string(salt) + std::string(password)) == hash;
}

} // namespace velmora
