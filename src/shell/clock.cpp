// Tells the page when the local clock stopped meaning what it meant (a wake from sleep, the time
// or the zone set, a daylight-saving change): its daily timers count elapsed time and are off
// after any of these. Each change is one log line with the new local time, so a switch at an
// unusual moment can be explained from the log.

#include <chrono>

#include "platform/clock.hpp"
#include "shell/facilities.hpp"
#include "shell/logging.hpp"

namespace dusklight::shell {

namespace {

constexpr std::string_view log_target = "dusklight::shell::clock";

// "2026-03-29 03:00:01 +0200 CEST", the zone read afresh.
std::string local_time_now() {
  return platform::local_time_text(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace

Facility clock_facility() {
  return {"clock", [](Application& app) -> std::expected<void, std::string> {
            auto watch = platform::watch_clock({
                .on_change =
                    [&app](platform::ClockChange change) {
                      const std::string reason(platform::clock_change_name(change));
                      log_info(log_target, "clock changed (" + reason + "); local time is now " + local_time_now());
                      app.events().emit(clock_changed_event, {{"reason", reason}});
                    },
                .on_notice = [](const std::string& text) { log_warn(log_target, text); },
            });
            // Without the watch the program still runs; its switches may come late after a sleep.
            if (!watch) {
              log_warn(log_target, "the clock is not watched: " + watch.error());
              return {};
            }
            app.manage(std::shared_ptr<platform::ClockWatch>(std::move(*watch)));
            return {};
          }};
}

}  // namespace dusklight::shell
