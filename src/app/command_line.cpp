#include "app/command_line.hpp"

#include <chrono>
#include <cxxopts.hpp>

#include "app/diagnostics.hpp"
#include "app/hooks.hpp"
#include "app/schedule.hpp"
#include "app/theme.hpp"
#include "platform/clock.hpp"
#include "platform/colour_mode.hpp"
#include "platform/single_instance.hpp"

namespace dusklight::app {

namespace {

struct ActionOption {
  const char* name;
  Action action;
  const char* help;
};

constexpr ActionOption action_options[] = {
    {"light", Action::light, "switch to light now"},
    {"dark", Action::dark, "switch to dark now"},
    {"toggle", Action::toggle, "switch to the other mode now"},
    {"status", Action::status, "print the mode in force, and the next switch when switching is on"},
    {"help", Action::help, "print this help"},
    {"version", Action::version, "print the version"},
};

cxxopts::Options make_options() {
  cxxopts::Options options("dusklight",
                           "Switches the desktop between light and dark at the start and end of day-time.");
  options.custom_help("[--light | --dark | --toggle | --status | --help | --version]");
  auto adder = options.add_options();
  for (const auto& option : action_options) adder(option.name, option.help);
  // WebKit's WebDriver starts the browsers it drives with this option; it means nothing here.
  options.add_options("driver")("automation", "");
  return options;
}

const char* command_for(Action action) {
  switch (action) {
    case Action::light:
      return "light";
    case Action::dark:
      return "dark";
    default:
      return "toggle";
  }
}

int seconds_of_day_now() {
  const auto local = platform::local_time(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  return (local.hour * 60 + local.minute) * 60 + local.second;
}

int print_status(const config::AppConfig& config) {
  const auto store = platform::make_colour_mode_store(config.identity.identifier);
  const auto dark = store->is_dark();
  if (!dark) {
    complain("cannot read the mode in force: ", dark.error());
    return 1;
  }
  // The schedule file is the last run's: it speaks of a next switch only while an instance runs
  // to make it.
  const auto running = platform::instance_runs(config.identity.identifier);
  std::optional<Schedule> schedule;
  if (running && *running) {
    if (const auto file = schedule_file(config.identity.identifier)) schedule = read_schedule(*file);
  }
  std::fputs(status_text(*dark, schedule, seconds_of_day_now()).c_str(), stdout);
  if (!running) {
    complain("cannot tell whether Dusklight runs: ", running.error());
  } else if (!*running) {
    say("Dusklight is not running: no switch is scheduled");
  }
  return 0;
}

// No instance runs: this launch switches by itself, through the same store and hooks, and ends.
int switch_here(Action action, const config::AppConfig& config) {
  const auto store = platform::make_colour_mode_store(config.identity.identifier);
  bool dark = action == Action::dark;
  if (action == Action::toggle) {
    const auto in_force = store->is_dark();
    if (!in_force) {
      complain("cannot read the mode in force: ", in_force.error());
      return 1;
    }
    dark = !*in_force;
  }
  if (auto switched = set_system_theme(*store, !dark); !switched) return 1;
  say(dark ? "dark" : "light");
  run_switch_hooks(dark, hook_time_limit(), [](shell::LogLevel, const std::string& line) { complain("", line); });
  return 0;
}

int send_switch(Action action, const config::AppConfig& config) {
  const auto delivered = platform::send_instance_command(config.identity.identifier, command_for(action));
  if (!delivered) {
    complain("cannot switch: ", delivered.error());
    return 1;
  }
  switch (*delivered) {
    case platform::CommandDelivery::delivered:
      say(std::string("the running instance switched: ") + command_for(action));
      return 0;
    case platform::CommandDelivery::not_understood:
      complain("cannot switch: ",
               "the running Dusklight is an older version that takes no commands; quit it, then try again");
      return 1;
    case platform::CommandDelivery::no_instance:
      break;
  }
  return switch_here(action, config);
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
  auto options = make_options();
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const auto& arg : args) argv.push_back(arg.c_str());
  CommandLine line;
  // A flag takes no value: `--dark=false` is not a way to say light.
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (const auto& option : action_options) {
      if (args[i].starts_with(std::string("--") + option.name + "=")) {
        return std::unexpected("option '--" + std::string(option.name) + "' takes no value");
      }
    }
  }
  try {
    const auto result = options.parse(static_cast<int>(argv.size()), argv.data());
    for (const auto& option : action_options) {
      if (result.count(option.name) == 0) continue;
      if (line.action != Action::start || result.count(option.name) > 1) {
        return std::unexpected(std::string("choose one of --light, --dark, --toggle, --status, --help, --version"));
      }
      line.action = option.action;
    }
  } catch (const cxxopts::exceptions::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return line;
}

std::string help_text() { return make_options().help({""}); }

std::string usage_line() { return "usage: dusklight [--light | --dark | --toggle | --status | --help | --version]"; }

int run_action(Action action, const config::AppConfig& config) {
  switch (action) {
    case Action::help:
      std::fputs(help_text().c_str(), stdout);
      return 0;
    case Action::version:
      say("Dusklight " + config.identity.version);
      return 0;
    case Action::status:
      return print_status(config);
    case Action::light:
    case Action::dark:
    case Action::toggle:
      return send_switch(action, config);
    case Action::start:
      break;
  }
  return 0;
}

}  // namespace dusklight::app
