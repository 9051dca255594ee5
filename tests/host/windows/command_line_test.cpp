// dusklight.exe's command line under Wine: a switch handed over to the running instance (played
// by this test process, which holds the program's own claim), and, with none running, the switch
// made by the launch itself, with the user's hook run from %APPDATA%\Dusklight\hooks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "config/app_config.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* personalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

std::wstring program() {
  std::wstring path = platform::windows_backend::own_executable();
  path.resize(path.find_last_of(L"\\/") + 1);
  return L"\"" + path + L"dusklight.exe\"";
}

// Runs dusklight.exe with `args`, pumping this thread's messages (the running instance's UI
// thread) until it ends: its exit status and its standard output.
std::pair<int, std::string> dusklight(const std::wstring& args) {
  auto started = start(program() + L" " + args, {}, true);
  if (!started.process) return {-1, ""};
  const HANDLE process = started.process.get();
  if (!pump_until([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, std::chrono::milliseconds(30000))) {
    return {-2, ""};
  }
  return {wait_exit(process), read_all(started.output.get())};
}

DWORD apps_use_light_theme() {
  DWORD value = 2;
  DWORD size = sizeof(value);
  RegGetValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

void set_light(DWORD light) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, personalize, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const wchar_t* name : {L"SystemUsesLightTheme", L"AppsUseLightTheme"}) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&light), sizeof(light));
  }
  RegCloseKey(key);
}

TEST(CommandLine, ASwitchGoesToTheRunningInstanceWhichTheLaunchDoesNotTouch) {
  set_light(1);
  const std::string identifier = config::build_app_config().identity.identifier;
  std::vector<platform::HandOver> received;
  auto role = platform::claim_single_instance(identifier, [&](platform::HandOver h) { received.push_back(h); });
  ASSERT_TRUE(role) << role.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::SingleInstanceClaim>>(*role));

  EXPECT_EQ(dusklight(L"--dark").first, 0);
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
  EXPECT_EQ(received.at(0).command, "dark");
  EXPECT_TRUE(received.at(0).args.empty());
  // The instance makes the switch; the launch only asked.
  EXPECT_EQ(apps_use_light_theme(), 1U);

  EXPECT_EQ(dusklight(L"--bogus").first, 2);
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(received.size(), 1U);
}

TEST(CommandLine, WithNoInstanceTheLaunchSwitchesAndRunsTheHook) {
  set_light(1);
  const auto folder = platform::hooks_folder();
  ASSERT_TRUE(folder) << folder.error();
  fs::remove_all(*folder);
  fs::create_directories(*folder);
  const fs::path hook = *folder / "10-record.exe";
  fs::copy_file(helper_path(L"hook_record"), hook);
  std::ofstream(*folder / "05-readme.txt") << "not a program";

  const auto [code, out] = dusklight(L"--dark");
  EXPECT_EQ(code, 0);
  // Standard output in text mode, as Windows programs write it.
  EXPECT_EQ(out, "dark\r\n");
  EXPECT_EQ(apps_use_light_theme(), 0U);
  std::ifstream record(fs::path(hook.wstring() + L".ran"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), std::istreambuf_iterator<char>()), "dark dark\n");
  EXPECT_FALSE(fs::exists(*folder / "05-readme.txt.ran"));

  EXPECT_EQ(dusklight(L"--status"),
            std::pair(0, std::string("dark\r\nDusklight is not running: no switch is scheduled\r\n")));
  record.close();
  fs::remove_all(*folder);
}

}  // namespace
}  // namespace dusklight::windows_tests
