// The local clock through the C library, which reads the zone from the system (or from TZ, in the
// C library's own format, when that is set). Windows' C library keeps no offset in its calendar
// record and writes the zone's name for %z, so the offset is worked out from the local reading
// itself; the zone's name is in the system's code page and is handed on as UTF-8.

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/clock.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

struct Reading {
  std::tm local{};
  // False when the moment is out of the C library's range, and `local` is the moment in UTC.
  bool in_range = true;
};

Reading read(sys_seconds moment) {
  // The C library reads the zone again only when asked to.
  _tzset();
  const __time64_t t = moment.time_since_epoch().count();
  Reading reading;
  if (_localtime64_s(&reading.local, &t) != 0) {
    // Out of the C library's range (before 1970, after 3000): the moment as UTC, rather than
    // nothing.
    reading.in_range = false;
    if (_gmtime64_s(&reading.local, &t) != 0) reading.local = std::tm{};
  }
  return reading;
}

std::chrono::year_month_day date_of(const std::tm& local) {
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

// The local reading as if it were UTC: what the clock shows, counted from the epoch.
sys_seconds wall_clock(const std::tm& local) {
  return sys_days{date_of(local)} + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
}

// The name strftime gives the zone (%Z), in the system's code page, as UTF-8.
std::string zone_name(const std::tm& local) {
  std::array<char, 128> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Z", &local);
  if (length == 0) return {};
  const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(length), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(length), wide.data(), units);
  return windows_backend::narrow(wide);
}

LocalTime local_time_of(sys_seconds moment, const Reading& reading) {
  const std::tm& local = reading.local;
  return {
      .date = date_of(local),
      .hour = local.tm_hour,
      .minute = local.tm_min,
      .second = local.tm_sec,
      .offset = wall_clock(local) - moment,
      .zone = reading.in_range ? zone_name(local) : "UTC",
  };
}

// "+0200", "-0330".
std::string offset_text(seconds offset) {
  const auto total = std::chrono::duration_cast<minutes>(offset < seconds{0} ? -offset : offset).count();
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%c%02lld%02lld", offset < seconds{0} ? '-' : '+',
                static_cast<long long>(total / 60), static_cast<long long>(total % 60));
  return text.data();
}

}  // namespace

LocalTime local_time(sys_seconds moment) { return local_time_of(moment, read(moment)); }

std::chrono::sys_seconds local_moment(std::chrono::year_month_day date, int hour, int minute) {
  _tzset();
  std::tm local{};
  local.tm_year = static_cast<int>(date.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  local.tm_hour = hour;
  local.tm_min = minute;
  // Whether daylight saving is in force then is the zone's to say.
  local.tm_isdst = -1;
  const sys_seconds found{seconds{_mktime64(&local)}};
  // A reading the clock skips: Windows' C library takes it with the offset from after the change,
  // which puts it before the change. It is taken with the offset from before instead, as far past
  // the change as the reading is, like the C library of other systems (and the page's own clock).
  const sys_seconds wanted = sys_days{date} + hours{hour} + minutes{minute};
  const auto reading = read(found);
  if (!reading.in_range || wall_clock(reading.local) == wanted) return found;
  // No zone changes its offset twice in a day.
  const auto before = local_time(found - days{1});
  return wanted - before.offset;
}

std::string local_time_text(sys_seconds moment) {
  const auto reading = read(moment);
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &reading.local);
  const LocalTime local = local_time_of(moment, reading);
  std::string line(text.data(), length);
  line += ' ' + offset_text(local.offset);
  if (!local.zone.empty()) line += ' ' + local.zone;
  return line;
}

}  // namespace dusklight::platform
