// Start with Windows: the Run and StartupApproved entries, read back with Windows' own reg tool.
#include <gtest/gtest.h>

#include <array>

#include "platform/desktop.hpp"
#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

constexpr const wchar_t* run_query = L"\"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\" /v DusklightTest";
constexpr const wchar_t* approved_path =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* approved_query =
    L"\"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run\" /v DusklightTest";

TEST(WindowsAutostart, EnableQueryDisableQuery) {
  const auto entry = platform::make_autostart_entry("DusklightTest");
  ASSERT_TRUE(entry->disable().has_value()) << "disabling what is not there is fine";
  EXPECT_EQ(entry->is_enabled(), false);

  ASSERT_TRUE(entry->enable().has_value());
  EXPECT_EQ(entry->is_enabled(), true);
  // The executable's full path in quotes, then one space and no arguments.
  const std::string executable = narrow(platform::windows_backend::own_executable());
  EXPECT_NE(reg_query(run_query).find("DusklightTest    REG_SZ    \"" + executable + "\" \r\n"), std::string::npos)
      << reg_query(run_query);
  EXPECT_NE(reg_query(approved_query).find("DusklightTest    REG_BINARY    020000000000000000000000"),
            std::string::npos)
      << reg_query(approved_query);

  ASSERT_TRUE(entry->disable().has_value());
  EXPECT_EQ(entry->is_enabled(), false);
  EXPECT_EQ(reg_query(run_query).find("DusklightTest"), std::string::npos);
  EXPECT_EQ(reg_query(approved_query).find("DusklightTest"), std::string::npos);
}

// Task Manager switches a start-up program off by making the approval's first byte odd; a Run
// value with no approval at all is one Explorer never saw switched off.
TEST(WindowsAutostart, TheApprovalDecidesWhetherAPresentEntryIsOn) {
  const auto entry = platform::make_autostart_entry("DusklightTest");
  ASSERT_TRUE(entry->enable().has_value());
  const struct {
    BYTE first;
    bool on;
  } cases[] = {{2, true}, {6, true}, {3, false}, {7, false}};
  for (const auto& test : cases) {
    std::array<BYTE, 12> approval{test.first};
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, approved_path, L"DusklightTest", REG_BINARY, approval.data(),
                              static_cast<DWORD>(approval.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(entry->is_enabled(), test.on) << "first byte " << int{test.first};
  }
  ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, approved_path, L"DusklightTest"), ERROR_SUCCESS);
  EXPECT_EQ(entry->is_enabled(), true);
  ASSERT_TRUE(entry->disable().has_value());
}

// Only a Run value that starts this very executable is "on": one naming the file where the program
// was before it moved, or a copy downloaded again elsewhere, starts nothing of ours at logon.
TEST(WindowsAutostart, ARunValueNamingAnotherFileIsOff) {
  const auto entry = platform::make_autostart_entry("DusklightTest");
  ASSERT_TRUE(entry->enable().has_value());
  std::wstring executable = platform::windows_backend::own_executable();
  std::wstring upper = executable;
  CharUpperW(upper.data());
  const struct {
    std::wstring value;
    bool on;
  } cases[] = {
      {L"\"" + executable + L"\" ", true},
      {L"\"" + upper + L"\" ", true},
      {executable, true},
      {L"\"C:\\Users\\someone\\Downloads\\dusklight.exe\" ", false},
      {L"\"" + executable + L".old\" ", false},
      {L"", false},
  };
  for (const auto& test : cases) {
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"DusklightTest",
                        REG_SZ, test.value.c_str(), static_cast<DWORD>((test.value.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    EXPECT_EQ(entry->is_enabled(), test.on) << narrow(test.value);
  }
  ASSERT_TRUE(entry->disable().has_value());
}

}  // namespace
}  // namespace dusklight::windows_tests
