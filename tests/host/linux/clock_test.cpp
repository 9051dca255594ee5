// The next offset change of the local zone, as the C library reads the zone, for a zone with
// daylight saving and one without.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "../time_zone.hpp"
#include "platform/linux/clock_zone.hpp"

namespace dusklight::platform {
namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;
using namespace std::chrono_literals;

sys_seconds utc(std::chrono::year_month_day day, std::chrono::seconds time = 0s) { return sys_days{day} + time; }

TEST(LocalOffsetChange, BerlinChangesAtOneInTheMorningUtcOnTheLastSundaysOfMarchAndOctober) {
  const ScopedTimeZone zone("Europe/Berlin");
  using std::chrono::year;
  const auto march_change = utc(year{2026} / 3 / 29, 1h);     // 02:00 CET becomes 03:00 CEST
  const auto october_change = utc(year{2026} / 10 / 25, 1h);  // 03:00 CEST becomes 02:00 CET
  const struct {
    const char* what;
    sys_seconds from;
    sys_seconds expected;
  } cases[] = {
      {"winter, weeks before", utc(year{2026} / 1 / 15), march_change},
      {"the last second of winter time", march_change - 1s, march_change},
      {"the first second of summer time", march_change, october_change},
      {"summer", utc(year{2026} / 7 / 1, 12h), october_change},
      {"the last second of summer time", october_change - 1s, october_change},
      {"after the autumn change, into the next year", october_change, utc(year{2027} / 3 / 28, 1h)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_backend::next_local_offset_change(c.from), c.expected) << c.what;
  }
  EXPECT_EQ(linux_backend::local_offset_at(march_change - 1s), 1h);
  EXPECT_EQ(linux_backend::local_offset_at(march_change), 2h);
}

TEST(LocalOffsetChange, ShanghaiHasNone) {
  const ScopedTimeZone zone("Asia/Shanghai");
  EXPECT_EQ(linux_backend::next_local_offset_change(utc(std::chrono::year{2026} / 3 / 1)), std::nullopt);
  EXPECT_EQ(linux_backend::local_offset_at(utc(std::chrono::year{2026} / 7 / 1)), 8h);
}

}  // namespace
}  // namespace dusklight::platform
