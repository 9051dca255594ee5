#pragma once
// The moments at which the local clock stops meaning what it meant: the machine woke from sleep,
// the time was set, the time zone changed, or the zone's offset from UTC changed (daylight saving).
// Timers measured in elapsed time are off after any of these, so the program is told.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dusklight::platform {

enum class ClockChange : std::uint8_t { resumed, time_set, zone_changed, offset_changed };

// "resumed", "time-set", "zone-changed", "offset-changed": the names the page is given.
constexpr std::string_view clock_change_name(ClockChange change) {
  switch (change) {
    case ClockChange::resumed:
      return "resumed";
    case ClockChange::time_set:
      return "time-set";
    case ClockChange::zone_changed:
      return "zone-changed";
    case ClockChange::offset_changed:
      return "offset-changed";
  }
  return "unknown";
}

struct ClockWatchHooks {
  // Runs on the UI thread, once for each change noticed.
  std::function<void(ClockChange)> on_change;
  // A fact worth one line in the log, such as a source of changes this system lacks. UI thread.
  std::function<void(const std::string&)> on_notice;

  // How the watches call the hooks: from inside the system's callbacks, which no exception may
  // cross. A hook that throws costs its one call, said on stderr.
  void change(ClockChange change) const noexcept {
    try {
      if (on_change) on_change(change);
    } catch (...) {
      std::fputs("the clock watch's change handler failed\n", stderr);
    }
  }
  void notice(const std::string& text) const noexcept {
    try {
      if (on_notice) on_notice(text);
    } catch (...) {
      std::fputs("the clock watch's notice failed\n", stderr);
    }
  }
};

// Watches the clock for as long as it lives. Costs nothing while nothing happens: every source
// is an event of the system, and the one timer is set for the next offset change of the zone.
class ClockWatch {
 public:
  virtual ~ClockWatch() = default;
};

// Starts watching. UI thread only. An error means the watch could not be set up at all; a source
// that is missing on this system (no system bus, say) is a notice and the others still watch.
std::expected<std::unique_ptr<ClockWatch>, std::string> watch_clock(ClockWatchHooks hooks);

// What the local clock reads at a moment, in the time zone as the system has it now (read
// afresh each time, so a zone changed meanwhile counts).
struct LocalTime {
  std::chrono::year_month_day date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The zone's offset from UTC at that moment, and its abbreviation ("CEST"), possibly empty.
  std::chrono::seconds offset{0};
  std::string zone;
};
LocalTime local_time(std::chrono::sys_seconds moment);

// The moment at which the local clock reads `hour`:`minute`:00 on `date`. A reading the clock
// skips (the hour of a spring-forward change) is taken as the C library takes it, as far past
// the change as it fell before it; of a reading the clock passes twice, one of the two.
std::chrono::sys_seconds local_moment(std::chrono::year_month_day date, int hour, int minute);

// "2026-03-29 03:00:01 +0200 CEST": a moment as the log writes local time.
std::string local_time_text(std::chrono::sys_seconds moment);

// How far ahead the next offset change is looked for. Zones change their offset twice a year or
// never; a watch whose search finds nothing looks again when this much time has passed.
inline constexpr std::chrono::days offset_search_horizon{400};

// The first second after `from` at which `offset_at` (a zone's UTC offset at a moment) gives
// another offset than at `from`, looked for up to `horizon` ahead; none when it stays the same.
// Offsets are sampled a day apart and the change is then narrowed down to the second, so two
// changes within one day would be missed: no zone has them.
template <class OffsetAt>
std::optional<std::chrono::sys_seconds> next_offset_change(const OffsetAt& offset_at, std::chrono::sys_seconds from,
                                                           std::chrono::days horizon = offset_search_horizon) {
  using std::chrono::seconds;
  const auto start_offset = offset_at(from);
  const auto end = from + horizon;
  auto before = from;
  for (auto probe = from + std::chrono::days{1};; probe += std::chrono::days{1}) {
    if (probe > end) probe = end;
    if (offset_at(probe) != start_offset) {
      // The offset is start_offset at `before` and another one at `probe`: bisect between them.
      auto low = before;
      auto high = probe;
      while (high - low > seconds{1}) {
        const auto middle = low + (high - low) / 2;
        if (offset_at(middle) == start_offset) {
          low = middle;
        } else {
          high = middle;
        }
      }
      return high;
    }
    if (probe == end) return std::nullopt;
    before = probe;
  }
}

}  // namespace dusklight::platform
