// The browser emulation value in the registry of the Windows build, written
// and removed as a run of the app does, against the system's own registry
// (Wine's under the tests). Each row uses an executable name of its own.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "bridge/IEBrowserFix.h"
#include "util/RegistryWin32.h"
#include "util/WinPaths.h"
#include "util/WinText.h"

namespace {

bool KeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, velmora::BrowserEmulationKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// The value's data; nullopt when there is no such value.
std::optional<DWORD> ValueOf(const std::string &name) {
  DWORD data = 0;
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, velmora::BrowserEmulationKey, velmora::Utf8ToWide(name).c_str(), RRF_RT_ANY,
                   &type, &data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  return data;
}

void SetValue(const std::string &name, DWORD data) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, velmora::BrowserEmulationKey, velmora::Utf8ToWide(name).c_str(),
                            REG_DWORD, &data, sizeof data),
            ERROR_SUCCESS);
}

struct TRunCase {
  const char *What;
  const char *ExePath;
  const char *ValueName;
  std::optional<DWORD> Before; // a value of that name before the run
  DWORD During;
};

TEST(BrowserEmulation, WrittenAtStartAndRemovedAtExit) {
  // The key may be missing on a fresh prefix: the first write creates it.
  RegDeleteKeyW(HKEY_CURRENT_USER, velmora::BrowserEmulationKey);
  const TRunCase cases[] = {
      {"a first start", "C:\\Apps\\velmora-test-first.exe", "velmora-test-first.exe", std::nullopt, 11001},
      {"a value of the user's", "C:\\Apps\\velmora-test-kept.exe", "velmora-test-kept.exe", 9000, 9000},
      {"another folder, the same name", "D:/elsewhere/deep/velmora-test-first.exe", "velmora-test-first.exe",
       std::nullopt, 11001},
      {"a renamed executable", "C:\\Apps\\velmora-test-renamed.exe", "velmora-test-renamed.exe", std::nullopt, 11001},
      {"a non-ASCII name", "C:\\Apps\\\xC3\xA9t\xC3\xA9-velmora-test.exe", "\xC3\xA9t\xC3\xA9-velmora-test.exe",
       std::nullopt, 11001},
  };
  for (const TRunCase &c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(velmora::BrowserEmulationValueName(c.ExePath), c.ValueName);
    if (c.Before) {
      SetValue(c.ValueName, *c.Before);
    }
    velmora::WriteBrowserEmulation(c.ExePath);
    EXPECT_TRUE(KeyExists());
    EXPECT_EQ(ValueOf(c.ValueName), c.During);
    velmora::WriteBrowserEmulation(c.ExePath); // a second start changes nothing
    EXPECT_EQ(ValueOf(c.ValueName), c.During);
    velmora::RemoveBrowserEmulation(c.ExePath);
    EXPECT_EQ(ValueOf(c.ValueName), std::nullopt);
    EXPECT_TRUE(KeyExists());                   // the key stays
    velmora::RemoveBrowserEmulation(c.ExePath); // nothing left to remove
  }
}

TEST(BrowserEmulation, TheRunningProgramIsListedBetweenStartAndExit) {
  const std::string name = velmora::BrowserEmulationValueName(velmora::WindowsExecutablePath());
  ASSERT_FALSE(name.empty());
  velmora::bridge::TIEBrowserFix::Initialize();
  EXPECT_EQ(ValueOf(name), velmora::BrowserEmulationMode);
  velmora::bridge::TIEBrowserFix::Uninitialize();
  EXPECT_EQ(ValueOf(name), std::nullopt);
  // With the key gone, removing does nothing and writing makes it again.
  RegDeleteKeyW(HKEY_CURRENT_USER, velmora::BrowserEmulationKey);
  velmora::bridge::TIEBrowserFix::Uninitialize();
  EXPECT_FALSE(KeyExists());
  velmora::bridge::TIEBrowserFix::Initialize();
  EXPECT_EQ(ValueOf(name), velmora::BrowserEmulationMode);
  velmora::bridge::TIEBrowserFix::Uninitialize();
}

} // namespace

#endif
