#pragma once
// The facilities the shell offers the program. Each starts when the application is built, in the
// order the program registers them.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/window.hpp"
#include "shell/application.hpp"
#include "shell/single_instance.hpp"

namespace dusklight::shell {

// OS facts (platform name and version), placed in every page at load.
Facility os_info_facility();
// Log records of the shell and its facilities: the folder target, standard output, the per-user
// log folder and the page (the event "log" with {level, message}).
Facility logging_facility();
// Keeps run-time changes of the page's scopes across restarts; this program makes none.
Facility persisted_scope_facility();
// Saves and restores window size, position and state.
Facility window_state_facility();
// One running instance per user; a later launch hands over its arguments, its working directory
// and its launcher's activation token, which comes to `on_second_launch` as the user's action.
// Given the claim the program took at its start, the facility connects its hand-overs to the
// application; without one, it claims (or hands over and ends the process) when it starts.
using SecondLaunchHandler = std::function<void(Application&, const std::vector<std::string>& args,
                                               const std::string& cwd, const platform::Activation& activation)>;
// A command a later launch sent instead of starting ("light", "dark", "toggle") goes to
// `on_command` rather than to `on_second_launch`, with how to tell that launch how it ended.
using InstanceCommandHandler =
    std::function<void(Application&, const std::string& command, platform::CommandAnswer answer)>;
Facility single_instance_facility(const SecondLaunchHandler& on_second_launch,
                                  const std::shared_ptr<SingleInstance>& claimed = nullptr,
                                  const InstanceCommandHandler& on_command = {});
// Start with the desktop session.
Facility autostart_facility();
// HTTP requests on behalf of the page.
Facility http_facility();
// Opens web links with the system's default handler.
Facility opener_facility();
// Watches the local clock: the event "clock-changed" with {reason} after a wake from sleep
// ("resumed"), a set time ("time-set"), a new time zone ("zone-changed") or a change of the zone's
// UTC offset ("offset-changed").
inline constexpr std::string_view clock_changed_event = "clock-changed";
Facility clock_facility();

}  // namespace dusklight::shell
