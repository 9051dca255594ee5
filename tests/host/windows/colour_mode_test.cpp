// The colour-mode command over the real Wine registry, watched by a window in another process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/theme.hpp"
#include "platform/windows/colour_mode.hpp"
#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

constexpr const wchar_t* personalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t* personalize_query =
    L"\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize\"";

// A fresh prefix has no Themes key; each test says whether Personalize exists.
void make_personalize(bool present) {
  RegDeleteTreeW(HKEY_CURRENT_USER, personalize);
  if (!present) return;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, personalize, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

bool personalize_exists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, personalize, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Every registry call the store makes, passed on to the real registry.
struct Watch {
  static inline int opened = 0;
  static inline int closed = 0;
  static inline std::vector<std::wstring> written;
  static inline LSTATUS fail_set = ERROR_SUCCESS;

  static LSTATUS WINAPI open(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
    const LSTATUS status = RegOpenKeyExW(root, path, options, access, key);
    if (status == ERROR_SUCCESS) ++opened;
    return status;
  }
  static LSTATUS WINAPI set(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    written.emplace_back(name);
    if (fail_set != ERROR_SUCCESS) return fail_set;
    return RegSetValueExW(key, name, reserved, type, data, size);
  }
  static LSTATUS WINAPI close(HKEY key) {
    ++closed;
    return RegCloseKey(key);
  }
  static void reset() {
    opened = closed = 0;
    written.clear();
    fail_set = ERROR_SUCCESS;
  }
};

std::unique_ptr<platform::ColourModeStore> watched_store() {
  Watch::reset();
  return platform::windows_backend::make_registry_colour_mode_store({&Watch::open, &Watch::set, &Watch::close});
}

// A window in another process that counts "ImmersiveColorSet" broadcasts while `body` runs.
int broadcasts_during(const std::function<void()>& body) {
  const std::wstring ready_name = L"DusklightReceiverReady" + std::to_wstring(GetCurrentProcessId());
  const std::wstring stop_name = L"DusklightReceiverStop" + std::to_wstring(GetCurrentProcessId());
  const UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
  const UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, stop_name.c_str()));
  auto receiver = start(L"\"" + helper_path(L"broadcast_receiver") + L"\" " + ready_name + L" " + stop_name);
  if (!receiver.process) return -1;
  const HANDLE waits[] = {ready.get(), receiver.process.get()};
  if (WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) return -2;
  body();
  SetEvent(stop.get());
  return wait_exit(receiver.process.get());
}

TEST(WindowsColourMode, WritesBothValuesInOrderAndBroadcastsTwice) {
  for (const bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    make_personalize(true);
    const auto store = watched_store();
    testing::internal::CaptureStderr();
    const int broadcasts = broadcasts_during([&] { EXPECT_TRUE(app::set_system_theme(*store, light).has_value()); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(broadcasts, 2);
    EXPECT_EQ(Watch::written, (std::vector<std::wstring>{L"SystemUsesLightTheme", L"AppsUseLightTheme"}));
    EXPECT_EQ(Watch::opened, 2);
    EXPECT_EQ(Watch::closed, 2);

    const std::string value = light ? "0x1" : "0x0";
    const std::string shown = reg_query(personalize_query);
    EXPECT_NE(shown.find("SystemUsesLightTheme    REG_DWORD    " + value), std::string::npos) << shown;
    EXPECT_NE(shown.find("AppsUseLightTheme    REG_DWORD    " + value), std::string::npos) << shown;
  }
}

TEST(WindowsColourMode, MissingKeyReportsCodeTwoCreatesNothingAndStillBroadcasts) {
  make_personalize(false);
  const auto store = watched_store();
  testing::internal::CaptureStderr();
  const int broadcasts = broadcasts_during([&] { EXPECT_FALSE(app::set_system_theme(*store, true).has_value()); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error setting registry value 'SystemUsesLightTheme': Failed to open registry key. Error code: 2\n"
            "Error setting registry value 'AppsUseLightTheme': Failed to open registry key. Error code: 2\n");
  EXPECT_EQ(broadcasts, 2);
  EXPECT_FALSE(personalize_exists());
  EXPECT_EQ(Watch::opened, 0);
  EXPECT_EQ(Watch::closed, 0);
}

TEST(WindowsColourMode, RefusedWriteIsReportedAndTheKeyIsClosed) {
  make_personalize(true);
  const auto store = watched_store();
  Watch::fail_set = ERROR_ACCESS_DENIED;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(app::set_system_theme(*store, false).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error setting registry value 'SystemUsesLightTheme': Failed to set registry value. Error code: 5\n"
            "Error setting registry value 'AppsUseLightTheme': Failed to set registry value. Error code: 5\n");
  EXPECT_EQ(Watch::opened, 2);
  EXPECT_EQ(Watch::closed, 2);
}

}  // namespace
}  // namespace dusklight::windows_tests
