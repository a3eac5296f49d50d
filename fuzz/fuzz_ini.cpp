// Arbitrary bytes as a configuration entry: decoding by byte-order mark, line
// splitting and parsing must not fail, and the reads must agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "site/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  velmora::TMemIniFile ini;
  ini.LoadFromBytes(std::as_bytes(std::span(data, size)));
  for (const char *section : {"Velmora", "velmora", ""}) {
    for (const char *key : {"AppTitle", "AppWindowWidth", "UseTrayIcon", "HideJsErrors", ""}) {
      const std::string text = ini.ReadString(section, key, "\x01missing");
      const std::int32_t number = ini.ReadInteger(section, key, 12345);
      const bool flag = ini.ReadBool(section, key, true);
      if (text == "\x01missing" && ini.ValueExists(section, key)) {
        std::abort();
      }
      const auto parsed = velmora::TMemIniFile::StrToInt(text);
      if (ini.ValueExists(section, key) && parsed && (*parsed != number || flag != (*parsed != 0))) {
        std::abort();
      }
    }
  }
  return 0;
}
