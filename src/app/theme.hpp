#pragma once
// The command that switches the desktop between its light and dark colour modes.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/colour_mode.hpp"
#include "platform/single_instance.hpp"
#include "shell/bridge.hpp"

namespace dusklight::app {

// Writes one colour-mode value: 1 light, 0 dark.
std::expected<void, std::string> set_registry_value(platform::ColourModeStore& store, std::string_view name,
                                                    std::uint32_t data);

// Tells running programs once that the colour setting changed.
void broadcast_theme_change(platform::ColourModeStore& store);

// Writes both values (a failed one is reported on standard error and the next is still written),
// then broadcasts the change twice. It does not read the current mode first. A value that could
// not be written makes the whole an error, naming each failure: a switch that did not happen
// must not pass for one.
std::expected<void, std::string> set_system_theme(platform::ColourModeStore& store, bool is_light);

// A switch the program makes (for the page, or for a command of another launch): the mode
// written, then, when that succeeded, the user's hooks queued with the application's SwitchHooks
// (when it has them). Runs on the shell's ordered worker.
std::expected<void, std::string> switch_colour_mode(shell::Application& app, platform::ColourModeStore& store,
                                                    bool is_light);

// The event that tells the page of a switch asked for by another launch: {"phase": "started"}
// before it is made, then {"phase": "done", "dark": <mode asked for>} or {"phase": "failed",
// "error": <text>}. The page treats it as the tray's switch.
inline constexpr const char* command_line_switch_event = "command-line-switch";

// Who asked the host for a switch that the page does not make: another launch, or the tray while
// no page hears it (the page sleeps, or is still loading).
enum class SwitchAsker : std::uint8_t { command_line, tray };

// A switch made by the host itself ("light", "dark" or "toggle"): in order with the page's,
// without showing the window. The page hears of one that another launch asked for through
// command_line_switch_event. Another command is logged and ignored. `answer`, when given, hears
// how it ended once the switch was made or failed (an unknown command fails). UI thread.
void switch_for(shell::Application& app, const std::string& command, SwitchAsker asker,
                platform::CommandAnswer answer = {});

// A command of another launch, in the running instance: switch_for it, and answer the launch.
void switch_from_command_line(shell::Application& app, const std::string& command, platform::CommandAnswer answer);

// The page command `set_system_theme` {isLight}: runs on the shell's async runtime, one switch at
// a time in the order they were asked (so the last one asked is the one in force), and answers
// null, or the error of set_system_theme.
shell::Command set_system_theme_command();

}  // namespace dusklight::app
