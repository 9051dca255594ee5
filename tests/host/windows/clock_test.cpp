// The clock watch on Windows: the next daylight-saving change of a zone by its rules, and the
// broadcasts the hidden window turns into changes.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace dusklight::windows_tests
