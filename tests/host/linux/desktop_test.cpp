// Start with the session as an XDG autostart entry, against GLib's real key-file code. GLib reads
// XDG_CONFIG_HOME once per process, so the case runs in a child process of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/desktop.hpp"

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

}  // namespace
}  // namespace dusklight::platform
