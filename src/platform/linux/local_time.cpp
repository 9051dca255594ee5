// The local clock through the C library, which reads the zone from TZ or /etc/localtime. The
// null platform uses it too: its tests set TZ.

#include <ctime>

#include "platform/clock.hpp"

namespace dusklight::platform {

namespace {

std::tm local_tm(std::chrono::sys_seconds moment) {
  // The C library reads the zone again only when asked to.
  tzset();
  const std::time_t t = moment.time_since_epoch().count();
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) {
    // Out of the C library's range: the moment as UTC, rather than nothing.
    gmtime_r(&t, &local);
  }
  return local;
}

}  // namespace

LocalTime local_time(std::chrono::sys_seconds moment) {
  const std::tm local = local_tm(moment);
  return {
      .date = std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                          std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                          std::chrono::day{static_cast<unsigned>(local.tm_mday)}},
      .hour = local.tm_hour,
      .minute = local.tm_min,
      .second = local.tm_sec,
      .offset = std::chrono::seconds{local.tm_gmtoff},
      .zone = local.tm_zone != nullptr ? local.tm_zone : "",
  };
}

std::chrono::sys_seconds local_moment(std::chrono::year_month_day date, int hour, int minute) {
  tzset();
  std::tm local{};
  local.tm_year = static_cast<int>(date.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  local.tm_hour = hour;
  local.tm_min = minute;
  // Whether daylight saving is in force then is the zone's to say.
  local.tm_isdst = -1;
  return std::chrono::sys_seconds{std::chrono::seconds{std::mktime(&local)}};
}

std::string local_time_text(std::chrono::sys_seconds moment) {
  const std::tm local = local_tm(moment);
  char text[64] = {};
  const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S %z %Z", &local);
  return {text, length};
}

}  // namespace dusklight::platform
