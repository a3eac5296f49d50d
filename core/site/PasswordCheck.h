#pragma once

// The package password check a runtime carries: its own section, so that
// velmora-pack can tell whether the runtime it copies reads a package written
// under a given password, without the password itself being needed to find
// the section. The section holds one line of text,
//
//   velmora-pwcheck 1 SALT HASH
//
// SALT is 32 hexadecimal digits chosen when the runtime was configured and
// HASH the SHA-256 of SALT followed by the package password, as 64 lower-case
// hexadecimal digits. A runtime without the section predates the check.

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view PasswordCheckSectionName = ".velmora.pwcheck";
inline constexpr std::string_view PasswordCheckTag = "velmora-pwcheck 1 ";

// The section's text for a salt and a password.
[[nodiscard]] std::string PasswordCheckText(std::string_view salt, std::string_view password);

// Whether the password is the one the section's text was made for; nullopt
// when the text is not of the form above.
[[nodiscard]] std::optional<bool> PasswordCheckMatches(std::string_view text, std::string_view password);

} // namespace velmora
