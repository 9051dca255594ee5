// The command line's options, and what `--status` says from the host's copy of the schedule.

#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/schedule.hpp"

namespace dusklight::app {
namespace {

TEST(CommandLine, EachOptionIsOneActionAndAnythingElseIsAnError) {
  const struct {
    std::vector<std::string> args;
    std::optional<Action> action;  // none: an error
  } cases[] = {
      {{"dusklight"}, Action::start},
      {{"dusklight", "--light"}, Action::light},
      {{"dusklight", "--dark"}, Action::dark},
      {{"dusklight", "--toggle"}, Action::toggle},
      {{"dusklight", "--status"}, Action::status},
      {{"dusklight", "--help"}, Action::help},
      {{"dusklight", "--version"}, Action::version},
      // A launcher's address, and the option WebKit's driver adds, start the program as before.
      {{"dusklight", "https://example.org/"}, Action::start},
      {{"dusklight", "--automation"}, Action::start},
      {{"dusklight", "--bogus"}, std::nullopt},
      {{"dusklight", "-x"}, std::nullopt},
      {{"dusklight", "--dark", "--light"}, std::nullopt},
      {{"dusklight", "--dark", "--dark"}, std::nullopt},
      {{"dusklight", "--status", "--toggle"}, std::nullopt},
      // A flag takes no value, whatever the value says.
      {{"dusklight", "--dark=yes"}, std::nullopt},
      {{"dusklight", "--dark=false"}, std::nullopt},
      {{"dusklight", "--light=0"}, std::nullopt},
      {{"dusklight", "--toggle=true"}, std::nullopt},
      {{"dusklight", "--status="}, std::nullopt},
      {{"dusklight", "--version=1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto line = parse_command_line(c.args);
    const std::string shown = testing::PrintToString(c.args);
    if (c.action) {
      ASSERT_TRUE(line) << shown << ": " << line.error();
      EXPECT_EQ(line->action, *c.action) << shown;
    } else {
      ASSERT_FALSE(line) << shown;
      EXPECT_FALSE(line.error().empty()) << shown;
    }
  }
  EXPECT_NE(help_text().find("--toggle"), std::string::npos);
  EXPECT_EQ(help_text().find("automation"), std::string::npos);
}

TEST(Status, SaysTheModeAndTheNextMomentWhenSwitchingIsOn) {
  constexpr int h = 3600;
  const Schedule fixed{true, "6:00", "18:00"};
  const struct {
    bool dark;
    std::optional<Schedule> schedule;
    int now;
    std::string text;
  } cases[] = {
      {true, std::nullopt, 12 * h, "dark\n"},
      {false, Schedule{false, "6:00", "18:00"}, 12 * h, "light\n"},
      {false, fixed, 12 * h, "light\nnext: dark at 18:00\n"},
      {true, fixed, 3 * h, "dark\nnext: light at 06:00\n"},
      // After the day's last moment, and at its very second, tomorrow's first comes next.
      {true, fixed, 20 * h, "dark\nnext: light at 06:00\n"},
      {true, fixed, 18 * h, "dark\nnext: light at 06:00\n"},
      {true, fixed, 18 * h - 1, "dark\nnext: dark at 18:00\n"},
      // A day without day-time, and a range of two equal moments, have only the dark one.
      {true, Schedule{true, "", "17:30"}, 20 * h, "dark\nnext: dark at 17:30\n"},
      {true, Schedule{true, "07:00", "07:00"}, 3 * h, "dark\nnext: dark at 07:00\n"},
      {true, Schedule{true, "24:00", "x"}, 3 * h, "dark\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(c.dark, c.schedule, c.now), c.text) << c.now;
  }
}

TEST(Status, TheScheduleCopyReadsBackAndABrokenOneIsNone) {
  const auto folder = std::filesystem::temp_directory_path() / ("dusklight-schedule-" + std::to_string(getpid()));
  const auto file = folder / "com.Dusklight.cn" / "schedule.json";
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(read_schedule(file));
  ASSERT_TRUE(write_schedule(file, {true, "06:12", "17:48"}));
  const auto read = read_schedule(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::tuple(read->open, read->light, read->dark), std::tuple(true, "06:12", "17:48"));
  for (const char* broken : {"", "{\"open\":true", "[]", R"({"open":"yes","light":"","dark":""})"}) {
    std::ofstream(file, std::ios::trunc) << broken;
    EXPECT_FALSE(read_schedule(file)) << broken;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace dusklight::app
