#pragma once
// The host's copy of the page's schedule: whether switching is on and the two moments of the day
// it arms. The page keeps the settings in its web storage, which only a running webview reads; it
// tells the host each time they change, so that a launch with no display can say what comes next.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/bridge.hpp"

namespace dusklight::app {

struct Schedule {
  bool open = false;
  std::string light;  // "H:mm" or "HH:mm", or empty on a day without day-time
  std::string dark;
};

struct NextMoment {
  bool dark = false;
  std::string at;  // "HH:mm"
};

// The file of the copy: schedule.json in the program's local data folder.
std::expected<std::filesystem::path, std::string> schedule_file(const std::string& identifier);

// The copy as stored, or nothing when there is none or it does not read.
std::optional<Schedule> read_schedule(const std::filesystem::path& file);

// Writes the copy whole, through a file beside it, so a reader never sees half of one.
std::expected<void, std::string> write_schedule(const std::filesystem::path& file, const Schedule& schedule);

// The first moment after `seconds_of_day` (local time): today's, or else tomorrow's. When both
// moments are equal the dark one stands, as the page arms it. Nothing when switching is off or
// no moment reads as a clock time.
std::optional<NextMoment> next_moment(const Schedule& schedule, int seconds_of_day);

// The first moment of the schedule after `now`, as an instant of the local clock as it reads now
// (its zone and daylight-saving changes included), with its side and clock text. Nothing when
// switching is off or no moment reads as a clock time.
struct MomentAt {
  bool dark = false;
  std::chrono::sys_seconds at;
  std::string clock;  // "HH:mm"
};
std::optional<MomentAt> next_moment_at(const Schedule& schedule, std::chrono::sys_seconds now);

// What `--status` prints: "light" or "dark", and the next moment when switching is on.
std::string status_text(bool dark, const std::optional<Schedule>& schedule, int seconds_of_day);

// The page command `remember_schedule` {open, light, dark}: stores the copy, in order with the
// switches; answers null or the error.
shell::Command remember_schedule_command();

}  // namespace dusklight::app
