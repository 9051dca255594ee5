// Windows facts and folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system.hpp"
#include "platform/windows/os_version.hpp"
#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

TEST(WindowsSystem, LogFolderTargetIsAtTheRootOfTheCurrentDrive) {
  const auto before = std::filesystem::current_path();
  wchar_t windows_folder[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryW(windows_folder, MAX_PATH), 0U);  // C:\windows
  const struct {
    std::filesystem::path cwd;
    std::filesystem::path logs;
  } cases[] = {{before, before.root_path() / "logs"},
               {windows_folder, std::filesystem::path(windows_folder).root_path() / "logs"}};
  for (const auto& test : cases) {
    std::filesystem::current_path(test.cwd);
    EXPECT_EQ(platform::log_folder_target("com.Dusklight.cn"), test.logs);
  }
  std::filesystem::current_path(before);
  // The tests run from the build folder, which Wine shows on drive Z:.
  EXPECT_EQ(before.root_path(), "Z:\\");
}

TEST(WindowsSystem, KnownFoldersAndVersion) {
  const auto local = platform::local_data_folder();
  const auto roaming = platform::roaming_data_folder();
  ASSERT_TRUE(local && roaming);
  EXPECT_TRUE(std::filesystem::is_directory(*local)) << local->string();
  EXPECT_TRUE(std::filesystem::is_directory(*roaming)) << roaming->string();
  EXPECT_NE(*local, *roaming);

  const auto info = platform::os_info();
  const auto version = platform::windows_backend::os_version();
  EXPECT_EQ(info.platform, "windows");
  EXPECT_GT(version.build, 0U);
  EXPECT_EQ(info.version,
            std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.build));
}

// The configuration is built on a thread of its own with a large stack; a body that needs more
// than the default 1 MiB proves the size was given.
TEST(WindowsSystem, ThreadGetsTheStackAskedFor) {
  bool ran = false;
  const auto result = platform::run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    volatile char deep[6 * 1024 * 1024];
    deep[0] = 1;
    deep[sizeof(deep) - 1] = 1;
    ran = deep[0] == 1;
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace dusklight::windows_tests
