/*
 * Reads the site's settings through the ConfigKeys table, which gives each key its name, type and
 * default, and matches key names and app identifiers against it. TAppConfig reads from the ini
 * file it was given and never writes. String, Integer and Boolean each assert the key's type, so a
 * caller must use the read that matches the table. IsSet and ValueText choose by the key's type
 * themselves.
 */
#include "site/AppConfig.h"

#include <cassert>

#include "util/Ascii.h"

namespace velmora {

namespace {

// The last identifier plus one must equal the table's size, so adding a key to only the enum or
// only the table fails to compile.
static_assert(static_cast<std::size_t>(TConfigKeyId::AppId) + 1 == ConfigKeys.size(),
              "one identifier per key, in the table's order");

} // namespace

std::optional<TConfigKeyId> FindConfigKey(std::string_view name) noexcept {
  for (std::size_t i = 0; i < ConfigKeys.size(); ++i) {
    if (SameText(ConfigKeys[i].Name, name)) {
      // The position in the table is the identifier, because the enum follows the table's order; a
      // name matching AppId returns index 21.
      return static_cast<TConfigKeyId>(i);
    }
  }
  return std::nullopt;
}

std::string AppIdProblem(std::string_view id) {
  constexpr std::size_t MaxLength = 64;
  if (id.empty()) {
    return "is empty";
  }
  if (id.size() > MaxLength) {
    return "is longer than " + std::to_string(MaxLength) + " characters";
  }
  // Both names would point at the current or parent folder rather than a folder of the app's own.
  if (id == "." || id == "..") {
    return "names no folder of its own";
  }
  for (const char c : id) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) {
      return "may hold only the letters A-Z and a-z, digits, '.', '_' and '-'";
    }
  }
  return {};
}

std::string TAppConfig::String(TConfigKeyId id) const {
  const TConfigKey &key = ConfigKey(id);
  assert(key.Type == TConfigType::ctString);
  return FIni.ReadString(ConfigSection, key.Name, key.DefaultString);
}

std::int32_t TAppConfig::Integer(TConfigKeyId id) const {
  const TConfigKey &key = ConfigKey(id);
  assert(key.Type == TConfigType::ctInteger);
  return FIni.ReadInteger(ConfigSection, key.Name, key.DefaultInteger);
}

bool TAppConfig::Boolean(TConfigKeyId id) const {
  const TConfigKey &key = ConfigKey(id);
  assert(key.Type == TConfigType::ctBoolean);
  // The default is stored as an integer, and any nonzero DefaultInteger counts as true.
  return FIni.ReadBool(ConfigSection, key.Name, key.DefaultInteger != 0);
}

bool TAppConfig::IsSet(TConfigKeyId id) const {
  const TConfigKey &key = ConfigKey(id);
  if (!FIni.ValueExists(ConfigSection, key.Name)) {
    return false;
  }
  // A string key counts as set whenever it is present. An integer or Boolean key holding text that
  // does not parse as an integer is reported as not set.
  return key.Type == TConfigType::ctString ||
         TMemIniFile::StrToInt(FIni.ReadString(ConfigSection, key.Name, "")).has_value();
}

std::string TAppConfig::ValueText(TConfigKeyId id) const {
  switch (ConfigKey(id).Type) {
  case TConfigType::ctString:
    return String(id);
  case TConfigType::ctInteger:
    return std::to_string(Integer(id));
  case TConfigType::ctBoolean:
    return Boolean(id) ? "true" : "false";
  }
  // Reached only if the type is none of the three enumerators.
  return {};
}

} // namespace velmora
