// Start with the session as an XDG autostart entry, against GLib's real key-file code. GLib reads
// XDG_CONFIG_HOME once per process, so the case runs in a child process of its own.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/desktop.hpp"
#include "platform/linux/exec_line.hpp"

namespace dusklight::platform {
namespace {

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(XdgAutostartEntry, EnableWritesAnEntryTheSessionStartsAndDisableRemovesIt) {
  EXPECT_EXIT(
      {
        const auto home = std::filesystem::temp_directory_path() / ("dusklight-autostart-" + std::to_string(getpid()));
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        const auto file = home / "autostart" / "Dusklight.desktop";
        auto entry = make_autostart_entry("Dusklight");
        EXPECT_EQ(entry->is_enabled(), false);
        EXPECT_TRUE(entry->enable());
        EXPECT_EQ(entry->is_enabled(), true);
        const auto text = read(file);
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Dusklight\nExec=" + self + "\n"),
                  std::string::npos)
            << text;

        // An entry the user switched off in the session's settings counts as off.
        std::ofstream(file, std::ios::app) << "X-GNOME-Autostart-enabled=false\n";
        std::string edited = read(file);
        edited.replace(edited.find("X-GNOME-Autostart-enabled=true\n"), 31, "");
        std::ofstream(file, std::ios::trunc) << edited;
        EXPECT_EQ(entry->is_enabled(), false);

        EXPECT_TRUE(entry->disable());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(entry->is_enabled(), false);
        EXPECT_TRUE(entry->disable());  // already off
        std::filesystem::remove_all(home);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// The Exec line of the entry runs the program wherever it is installed: each path below is written
// as the entry writes it and started through GIO's own desktop-entry launcher.
TEST(XdgAutostartEntry, TheExecLineRunsTheProgramFromAnyPath) {
  const auto root = std::filesystem::temp_directory_path() / ("dusklight-exec-" + std::to_string(getpid()));
  const auto marker = root / "ran";
  for (const std::string folder : {"plain", "100%done", "a%fb", "with space", "quote\"d", "dollar$HOME", "back\\slash",
                                   "tick`s", "n\xc3\xa4me \xe6\x97\xa5"}) {
    SCOPED_TRACE(folder);
    const auto program = root / folder / "program";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" >'" << marker.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::filesystem::remove(marker);

    const auto exec = linux_backend::exec_line(program.string());
    const auto entry = root / "entry.desktop";
    GKeyFile* file = g_key_file_new();
    g_key_file_set_string(file, "Desktop Entry", "Type", "Application");
    g_key_file_set_string(file, "Desktop Entry", "Name", "Dusklight");
    g_key_file_set_string(file, "Desktop Entry", "Exec", exec.c_str());
    ASSERT_TRUE(g_key_file_save_to_file(file, entry.c_str(), nullptr));
    g_key_file_free(file);

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << exec;
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    if (error != nullptr) g_error_free(error);
    g_object_unref(info);
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(read(marker), program.string()) << "Exec=" << exec;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace dusklight::platform
