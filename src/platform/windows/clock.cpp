// The clock watch on Windows, on a hidden top-level window of its own: message-only windows hear
// no broadcasts, and both of these are broadcasts.
// - WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC: the machine woke up (sent on every resume,
//   whether or not a user is there);
// - WM_TIMECHANGE: the time was set, or the zone was (told apart by the zone's key name);
// - a timer at the zone's next daylight-saving change (GetDynamicTimeZoneInformation), at most
//   half a day ahead, since a window timer's delay is limited and counts no sleep.

// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <utility>

#include "platform/clock.hpp"
#include "platform/windows/clock_zone.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform {

namespace windows_backend {

namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// FILETIME counts 100 ns steps from 1601-01-01; sys_seconds counts seconds from 1970-01-01.
constexpr long long epoch_gap_s = 11644473600LL;
constexpr long long steps_per_second = 10000000LL;

long long file_time_steps(const SYSTEMTIME& time) {
  FILETIME file{};
  if (SystemTimeToFileTime(&time, &file) == FALSE) return 0;
  return static_cast<long long>((static_cast<unsigned long long>(file.dwHighDateTime) << 32U) | file.dwLowDateTime);
}

}  // namespace

namespace {

// The zone's rules for one year: the registry's rules of that year where the zone has them, its
// own fields otherwise (a zone that is not in the registry, or with dynamic rules turned off).
TIME_ZONE_INFORMATION rules_for_year(const DYNAMIC_TIME_ZONE_INFORMATION& zone, USHORT year) {
  TIME_ZONE_INFORMATION rules{};
  auto named = zone;
  if (zone.DynamicDaylightTimeDisabled == FALSE && zone.TimeZoneKeyName[0] != L'\0' &&
      GetTimeZoneInformationForYear(year, &named, &rules) != FALSE) {
    return rules;
  }
  rules.Bias = zone.Bias;
  std::copy(std::begin(zone.StandardName), std::end(zone.StandardName), std::begin(rules.StandardName));
  rules.StandardDate = zone.StandardDate;
  rules.StandardBias = zone.StandardBias;
  std::copy(std::begin(zone.DaylightName), std::end(zone.DaylightName), std::begin(rules.DaylightName));
  rules.DaylightDate = zone.DaylightDate;
  rules.DaylightBias = zone.DaylightBias;
  return rules;
}

seconds offset_by_rules(const TIME_ZONE_INFORMATION& rules, const SYSTEMTIME& utc) {
  SYSTEMTIME local{};
  auto given = rules;
  if (SystemTimeToTzSpecificLocalTime(&given, &utc, &local) == FALSE) return seconds{-rules.Bias * 60LL};
  return seconds{(file_time_steps(local) - file_time_steps(utc)) / steps_per_second};
}

SYSTEMTIME system_time(sys_seconds moment) {
  const auto steps =
      static_cast<unsigned long long>((moment.time_since_epoch().count() + epoch_gap_s) * steps_per_second);
  const FILETIME file{static_cast<DWORD>(steps & 0xFFFFFFFFULL), static_cast<DWORD>(steps >> 32U)};
  SYSTEMTIME utc{};
  FileTimeToSystemTime(&file, &utc);
  return utc;
}

}  // namespace

seconds zone_offset_at(const DYNAMIC_TIME_ZONE_INFORMATION& zone, sys_seconds moment) {
  const auto utc = system_time(moment);
  return offset_by_rules(rules_for_year(zone, utc.wYear), utc);
}

std::optional<sys_seconds> next_zone_offset_change(const DYNAMIC_TIME_ZONE_INFORMATION& zone, sys_seconds from) {
  // A search reads the offset some 400 times over a year or two: each year's rules are read once.
  std::optional<std::pair<USHORT, TIME_ZONE_INFORMATION>> year_rules[2];
  const auto offset_at = [&](sys_seconds moment) {
    const auto utc = system_time(moment);
    for (auto& cached : year_rules) {
      if (!cached) cached.emplace(utc.wYear, rules_for_year(zone, utc.wYear));
      if (cached->first == utc.wYear) return offset_by_rules(cached->second, utc);
    }
    return offset_by_rules(rules_for_year(zone, utc.wYear), utc);
  };
  return next_offset_change(offset_at, from);
}

namespace {

constexpr const wchar_t* window_class = L"DusklightClockWindow";
constexpr UINT_PTR offset_timer = 1;
constexpr seconds longest_timer_wait{12 * 3600};

sys_seconds now_seconds() { return std::chrono::time_point_cast<seconds>(std::chrono::system_clock::now()); }

DYNAMIC_TIME_ZONE_INFORMATION current_zone() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  GetDynamicTimeZoneInformation(&zone);
  return zone;
}

bool same_zone(const DYNAMIC_TIME_ZONE_INFORMATION& a, const DYNAMIC_TIME_ZONE_INFORMATION& b) {
  return a.Bias == b.Bias && a.DynamicDaylightTimeDisabled == b.DynamicDaylightTimeDisabled &&
         std::wcsncmp(a.TimeZoneKeyName, b.TimeZoneKeyName, std::size(a.TimeZoneKeyName)) == 0;
}

class Win32ClockWatch final : public ClockWatch {
 public:
  static std::expected<std::unique_ptr<Win32ClockWatch>, std::string> create(ClockWatchHooks hooks) {
    if (auto registered = register_window_class(window_class, &Win32ClockWatch::procedure); !registered) {
      return std::unexpected(registered.error());
    }
    std::unique_ptr<Win32ClockWatch> watch(new Win32ClockWatch(std::move(hooks)));
    watch->window_.reset(CreateWindowExW(0, window_class, L"Dusklight clock", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                         GetModuleHandleW(nullptr), watch.get()));
    if (!watch->window_) return std::unexpected("cannot create the clock's window: " + last_error_text());
    watch->zone_ = current_zone();
    watch->arm_timer();
    return watch;
  }

  Win32ClockWatch(const Win32ClockWatch&) = delete;
  Win32ClockWatch& operator=(const Win32ClockWatch&) = delete;

  ~Win32ClockWatch() override {
    if (!window_) return;
    KillTimer(window_.get(), offset_timer);
    // The window goes before the state its procedure reads.
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    window_.reset();
  }

 private:
  explicit Win32ClockWatch(ClockWatchHooks hooks) : hooks_(std::move(hooks)) {}

  // The hooks run inside the window procedure.
  void changed(ClockChange change) const noexcept { hooks_.change(change); }

  // Notes the offset in force and sets the timer for its next change, or for half a day from now.
  void arm_timer() {
    const auto now = now_seconds();
    offset_ = zone_offset_at(zone_, now);
    auto wait = longest_timer_wait;
    if (const auto next = next_zone_offset_change(zone_, now); next && *next - now < wait) wait = *next - now;
    const auto ms = static_cast<UINT>(std::chrono::milliseconds(wait).count());
    SetTimer(window_.get(), offset_timer, ms < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : ms, nullptr);
  }

  void handle(UINT message, WPARAM wparam) {
    switch (message) {
      case WM_POWERBROADCAST:
        if (wparam != PBT_APMRESUMEAUTOMATIC) return;
        arm_timer();
        changed(ClockChange::resumed);
        return;
      case WM_TIMECHANGE: {
        const auto zone = current_zone();
        const bool new_zone = !same_zone(zone, zone_);
        zone_ = zone;
        arm_timer();
        changed(new_zone ? ClockChange::zone_changed : ClockChange::time_set);
        return;
      }
      case WM_TIMER: {
        if (wparam != offset_timer) return;
        const auto before = offset_;
        zone_ = current_zone();
        arm_timer();
        if (offset_ != before) changed(ClockChange::offset_changed);
        return;
      }
      default:
        return;
    }
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (auto* watch = window_owner<Win32ClockWatch>(window, message, lparam); watch != nullptr) {
      watch->handle(message, wparam);
      if (message == WM_POWERBROADCAST) return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  ClockWatchHooks hooks_;
  UniqueWindow window_;
  DYNAMIC_TIME_ZONE_INFORMATION zone_{};
  seconds offset_{0};
};

}  // namespace

}  // namespace windows_backend

std::expected<std::unique_ptr<ClockWatch>, std::string> watch_clock(ClockWatchHooks hooks) {
  auto watch = windows_backend::Win32ClockWatch::create(std::move(hooks));
  if (!watch) return std::unexpected(watch.error());
  return std::unique_ptr<ClockWatch>(std::move(*watch));
}

}  // namespace dusklight::platform
