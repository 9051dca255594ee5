// The clock on Windows: the local time of a moment and the moment of a local time, the next
// daylight-saving change of a zone by its rules, and the broadcasts the clock watch's hidden
// window turns into changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/windows/clock_zone.hpp"
#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

using platform::ClockChange;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::year;
using namespace std::chrono_literals;

// The rules as the registry keeps them: the change to daylight time on the last (fifth) Sunday
// of March at 02:00, back on the last Sunday of October at 03:00, local time.
DYNAMIC_TIME_ZONE_INFORMATION berlin() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  zone.Bias = -60;
  zone.DaylightBias = -60;
  zone.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
  zone.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
  zone.DynamicDaylightTimeDisabled = TRUE;
  return zone;
}

TEST(WindowsClock, NextOffsetChangeFollowsTheZonesRules) {
  using platform::windows_backend::next_zone_offset_change;
  const auto march = sys_days{year{2026} / 3 / 29} + 1h;
  const auto october = sys_days{year{2026} / 10 / 25} + 1h;
  EXPECT_EQ(next_zone_offset_change(berlin(), sys_days{year{2026} / 1 / 15}), march);
  EXPECT_EQ(next_zone_offset_change(berlin(), march - 1s), march);
  EXPECT_EQ(next_zone_offset_change(berlin(), march), october);
  EXPECT_EQ(platform::windows_backend::zone_offset_at(berlin(), march), 2h);

  DYNAMIC_TIME_ZONE_INFORMATION shanghai{};
  shanghai.Bias = -480;
  shanghai.DynamicDaylightTimeDisabled = TRUE;
  EXPECT_EQ(next_zone_offset_change(shanghai, sys_days{year{2026} / 3 / 1}), std::nullopt);
}

TEST(WindowsClock, ResumeAndTimeChangeBroadcastsBecomeChanges) {
  std::vector<ClockChange> changes;
  auto watch = platform::watch_clock({.on_change = [&](ClockChange c) { changes.push_back(c); }, .on_notice = {}});
  ASSERT_TRUE(watch) << watch.error();
  const HWND window = FindWindowW(L"DusklightClockWindow", nullptr);
  ASSERT_NE(window, nullptr);

  SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  SendMessageW(window, WM_TIMECHANGE, 0, 0);
  EXPECT_EQ(changes, (std::vector<ClockChange>{ClockChange::resumed, ClockChange::time_set}));

  watch->reset();
  EXPECT_EQ(FindWindowW(L"DusklightClockWindow", nullptr), nullptr);
}

// "2026-03-29 03:00:01 +0200", as the log line begins.
std::string reading_text(const platform::LocalTime& local) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(local.offset).count();
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02u %02d:%02d:%02d %c%02lld%02lld", static_cast<int>(local.date.year()),
                static_cast<unsigned>(local.date.month()), static_cast<unsigned>(local.date.day()), local.hour,
                local.minute, local.second, minutes < 0 ? '-' : '+', std::llabs(minutes) / 60,
                std::llabs(minutes) % 60);
  return text;
}

// Local time in zones with daylight saving. Wine takes the zone from the Linux TZ variable of the
// process it starts, and Windows' C library would read TZ as well, in a format of its own: CTest
// runs this suite apart, once for each zone below with TZ set (cmake/windows.cmake), and the test
// takes the variable away before it reads the clock, which then follows the system's zone.
TEST(WindowsLocalTimeInZone, ReadsTheClockAndFindsMomentsAcrossOffsetChanges) {
  const char* given = std::getenv("TZ");
  if (given == nullptr) GTEST_SKIP() << "CTest runs this with TZ naming a zone";
  const std::string zone = given;
  _putenv("TZ=");

  const auto at = [](sys_days day, std::chrono::seconds time) { return sys_seconds{day} + time; };
  struct Moment {
    std::chrono::year_month_day date;
    int hour;
    int minute;
    // One moment, or either of two for a reading the clock passes twice.
    std::vector<sys_seconds> expected;
  };
  struct Zone {
    std::vector<std::pair<sys_seconds, std::string>> readings;
    std::vector<Moment> moments;
  };
  const auto march29 = sys_days{year{2026} / 3 / 29};
  const auto october25 = sys_days{year{2026} / 10 / 25};
  const auto march8 = sys_days{year{2026} / 3 / 8};
  const auto november1 = sys_days{year{2026} / 11 / 1};
  const std::map<std::string, Zone> zones = {
      {"Europe/Berlin",
       {.readings = {{at(sys_days{year{2026} / 1 / 1}, 12h), "2026-01-01 13:00:00 +0100"},
                     {at(march29, 59min + 59s), "2026-03-29 01:59:59 +0100"},
                     {at(march29, 1h + 1s), "2026-03-29 03:00:01 +0200"},
                     {at(october25, 59min + 59s), "2026-10-25 02:59:59 +0200"},
                     {at(october25, 1h), "2026-10-25 02:00:00 +0100"}},
        .moments = {{year{2026} / 7 / 1, 12, 0, {at(sys_days{year{2026} / 7 / 1}, 10h)}},
                    {year{2026} / 3 / 29, 3, 0, {at(march29, 1h)}},
                    // Skipped: as far past the change as the reading is, 03:30 summer time.
                    {year{2026} / 3 / 29, 2, 30, {at(march29, 1h + 30min)}},
                    {year{2026} / 10 / 25, 2, 30, {at(october25, 30min), at(october25, 1h + 30min)}}}}},
      {"America/St_Johns",
       {.readings = {{at(sys_days{year{2026} / 1 / 1}, 12h), "2026-01-01 08:30:00 -0330"},
                     {at(sys_days{year{2026} / 7 / 1}, 12h), "2026-07-01 09:30:00 -0230"},
                     {at(march8, 5h + 29min + 59s), "2026-03-08 01:59:59 -0330"},
                     {at(march8, 5h + 30min), "2026-03-08 03:00:00 -0230"},
                     {at(november1, 4h + 29min + 59s), "2026-11-01 01:59:59 -0230"},
                     {at(november1, 4h + 30min), "2026-11-01 01:00:00 -0330"}},
        .moments = {{year{2026} / 1 / 1, 8, 30, {at(sys_days{year{2026} / 1 / 1}, 12h)}},
                    {year{2026} / 3 / 8, 2, 30, {at(march8, 6h)}},
                    {year{2026} / 11 / 1, 1, 30, {at(november1, 4h), at(november1, 5h)}}}}},
  };
  const auto found = zones.find(zone);
  ASSERT_NE(found, zones.end()) << "no table for " << zone;
  for (const auto& [moment, expected] : found->second.readings) {
    const auto local = platform::local_time(moment);
    EXPECT_EQ(reading_text(local), expected);
    EXPECT_FALSE(local.zone.empty()) << expected;
    EXPECT_EQ(platform::local_time_text(moment), expected + " " + local.zone);
  }
  for (const auto& [date, hour, minute, expected] : found->second.moments) {
    const auto moment = platform::local_moment(date, hour, minute);
    EXPECT_NE(std::find(expected.begin(), expected.end(), moment), expected.end())
        << static_cast<int>(date.year()) << "-" << static_cast<unsigned>(date.month()) << "-"
        << static_cast<unsigned>(date.day()) << " " << hour << ":" << minute << " gave "
        << moment.time_since_epoch().count();
  }
}

}  // namespace
}  // namespace dusklight::windows_tests
