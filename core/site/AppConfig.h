#pragma once

// Every configuration key of a site package, with its type and default, in
// one table. The program reads its settings only through TAppConfig, and
// velmora-pack lists, checks and sets keys by walking the same table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "site/IniFile.h"

namespace velmora {

// All keys live in this one section.
inline constexpr std::string_view ConfigSection = "Velmora";

enum class TConfigType { ctString, ctInteger, ctBoolean };

struct TConfigKey {
  std::string_view Name;
  TConfigType Type;
  std::string_view DefaultString;  // ctString
  std::int32_t DefaultInteger = 0; // ctInteger; ctBoolean: 0 false, 1 true
};

// Indexes into ConfigKeys, in the table's order.
enum class TConfigKeyId : std::size_t {
  AppTheme,
  AppTitle,
  AppPassword,
  UseTrayIcon,
  RootDirName,
  AppEscapeClose,
  IndexPage,
  ExtractFileExts,
  ExecuteFileExts,
  AppWindowWidth,
  AppWindowHeight,
  HideJsErrors,
  AppWindowStyle,
  AppBorderStyle,
  AppWindowMinWidth,
  AppWindowMaxWidth,
  AppWindowMinHeight,
  AppWindowMaxHeight,
  AppIcon,
  DevTools,
  AppWindowOrder,
  AppId,
};

inline constexpr std::array<TConfigKey, 22> ConfigKeys{{
    {"AppTheme", TConfigType::ctString, "Windows"},
    {"AppTitle", TConfigType::ctString, ""},
    {"AppPassword", TConfigType::ctString, ""},
    {"UseTrayIcon", TConfigType::ctBoolean, "", 0},
    {"RootDirName", TConfigType::ctString, ""},
    {"AppEscapeClose", TConfigType::ctBoolean, "", 0},
    {"IndexPage", TConfigType::ctString, ""},
    {"ExtractFileExts", TConfigType::ctString, "zip mp3 mp4"},
    {"ExecuteFileExts", TConfigType::ctString, "exe"},
    {"AppWindowWidth", TConfigType::ctInteger, "", 800},
    {"AppWindowHeight", TConfigType::ctInteger, "", 600},
    {"HideJsErrors", TConfigType::ctBoolean, "", 1},
    {"AppWindowStyle", TConfigType::ctInteger, "", 0},
    {"AppBorderStyle", TConfigType::ctInteger, "", 2},
    {"AppWindowMinWidth", TConfigType::ctInteger, "", 0},
    {"AppWindowMaxWidth", TConfigType::ctInteger, "", 0},
    {"AppWindowMinHeight", TConfigType::ctInteger, "", 0},
    {"AppWindowMaxHeight", TConfigType::ctInteger, "", 0},
    // A packaged PNG or SVG: the icon of the windows and the tray icon
    // (the runtime's own when empty).
    {"AppIcon", TConfigType::ctString, ""},
    // The web inspector (F12) and the pages' console messages in the app.
    {"DevTools", TConfigType::ctBoolean, "", 0},
    {"AppWindowOrder", TConfigType::ctInteger, "", 0},
    // The name of the folders that keep the app's web data (local storage,
    // IndexedDB, cookies, caches) from run to run, whatever the app's file
    // is called; velmora-pack build writes one. See AppIdProblem.
    {"AppId", TConfigType::ctString, ""},
}};

[[nodiscard]] constexpr const TConfigKey &ConfigKey(TConfigKeyId id) noexcept {
  return ConfigKeys[static_cast<std::size_t>(id)];
}

// The key of that name, letter case aside.
[[nodiscard]] std::optional<TConfigKeyId> FindConfigKey(std::string_view name) noexcept;

// Why id cannot name the app's data folders, or "" when it can: 1 to 64 of
// the characters A-Z, a-z, 0-9, ".", "_" and "-", and neither "." nor "..".
[[nodiscard]] std::string AppIdProblem(std::string_view id);

// Typed reads of the configuration, each with the key's default.
class TAppConfig {
public:
  explicit TAppConfig(const TMemIniFile &ini) noexcept : FIni(ini) {}

  // The stored value of a string key, or its default.
  [[nodiscard]] std::string String(TConfigKeyId id) const;
  // The value of an integer key, or its default when absent or no integer.
  [[nodiscard]] std::int32_t Integer(TConfigKeyId id) const;
  // A Boolean key: true for any integer other than 0, the default otherwise.
  [[nodiscard]] bool Boolean(TConfigKeyId id) const;

  // Whether the value in force comes from the configuration rather than the
  // default: the key is present and, for integers and Booleans, an integer.
  [[nodiscard]] bool IsSet(TConfigKeyId id) const;
  // The value in force as text: strings as they are, integers in decimal,
  // Booleans "true" or "false".
  [[nodiscard]] std::string ValueText(TConfigKeyId id) const;

  [[nodiscard]] std::string AppTheme() const { return String(TConfigKeyId::AppTheme); }
  [[nodiscard]] std::string AppTitle() const { return String(TConfigKeyId::AppTitle); }
  [[nodiscard]] std::string AppPassword() const { return String(TConfigKeyId::AppPassword); }
  [[nodiscard]] bool UseTrayIcon() const { return Boolean(TConfigKeyId::UseTrayIcon); }
  [[nodiscard]] std::string RootDirName() const { return String(TConfigKeyId::RootDirName); }
  [[nodiscard]] bool AppEscapeClose() const { return Boolean(TConfigKeyId::AppEscapeClose); }
  [[nodiscard]] std::string IndexPage() const { return String(TConfigKeyId::IndexPage); }
  [[nodiscard]] std::string ExtractFileExts() const { return String(TConfigKeyId::ExtractFileExts); }
  [[nodiscard]] std::string ExecuteFileExts() const { return String(TConfigKeyId::ExecuteFileExts); }
  [[nodiscard]] std::int32_t AppWindowWidth() const { return Integer(TConfigKeyId::AppWindowWidth); }
  [[nodiscard]] std::int32_t AppWindowHeight() const { return Integer(TConfigKeyId::AppWindowHeight); }
  [[nodiscard]] bool HideJsErrors() const { return Boolean(TConfigKeyId::HideJsErrors); }
  [[nodiscard]] std::int32_t AppWindowStyle() const { return Integer(TConfigKeyId::AppWindowStyle); }
  [[nodiscard]] std::int32_t AppBorderStyle() const { return Integer(TConfigKeyId::AppBorderStyle); }
  [[nodiscard]] std::int32_t AppWindowMinWidth() const { return Integer(TConfigKeyId::AppWindowMinWidth); }
  [[nodiscard]] std::int32_t AppWindowMaxWidth() const { return Integer(TConfigKeyId::AppWindowMaxWidth); }
  [[nodiscard]] std::int32_t AppWindowMinHeight() const { return Integer(TConfigKeyId::AppWindowMinHeight); }
  [[nodiscard]] std::int32_t AppWindowMaxHeight() const { return Integer(TConfigKeyId::AppWindowMaxHeight); }
  [[nodiscard]] std::string AppIcon() const { return String(TConfigKeyId::AppIcon); }
  [[nodiscard]] bool DevTools() const { return Boolean(TConfigKeyId::DevTools); }
  [[nodiscard]] std::int32_t AppWindowOrder() const { return Integer(TConfigKeyId::AppWindowOrder); }
  [[nodiscard]] std::string AppId() const { return String(TConfigKeyId::AppId); }

private:
  const TMemIniFile &FIni;
};

} // namespace velmora
