#pragma once
// The command line: with no option the program starts (or brings the running instance forward);
// the options switch the mode now, say which mode is in force, or say how to use the program.

#include <expected>
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace dusklight::app {

enum class Action { start, light, dark, toggle, status, help, version };

struct CommandLine {
  Action action = Action::start;
};

// Reads the arguments (the program's own name first). An unknown option, a value given to an
// option, or two actions at once are an error, whose text names the fault. Arguments that are not
// options (a launcher's file or address) are left alone, as a plain launch always has.
std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

// `--help`'s text, and the one line an error is followed by.
std::string help_text();
std::string usage_line();

// Carries out every action but `start`; returns the exit status. `--light`, `--dark` and
// `--toggle` go to the running instance, or, with none, are done here, hooks included.
int run_action(Action action, const config::AppConfig& config);

}  // namespace dusklight::app
