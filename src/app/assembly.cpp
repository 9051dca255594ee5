#include "app/assembly.hpp"

#include <cstdio>
#include <optional>

#include "app/command_line.hpp"
#include "app/diagnostics.hpp"
#include "app/hooks.hpp"
#include "app/page_life.hpp"
#include "app/schedule.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "app/tray.hpp"
#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "platform/event_loop.hpp"
#include "platform/system.hpp"
#include "shell/acl.hpp"
#include "shell/facilities.hpp"
#include "shell/fatal.hpp"
#include "shell/logging.hpp"

namespace dusklight::app {

namespace {

constexpr std::size_t config_stack_bytes = std::size_t{8} * 1024 * 1024;

// The record is built on a thread of its own with a large stack; a failure there ends the
// process with status 101.
config::AppConfig build_config() {
  std::optional<config::AppConfig> config;
  std::string failure;
  auto ran = platform::run_on_thread_with_stack(config_stack_bytes, [&] {
    try {
      config = config::build_app_config();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
  });
  if (!ran) shell::fatal("unable to create thread with 8MiB stack");
  if (!config) shell::fatal("the generated context failed during creation: " + failure, 101);
  return std::move(*config);
}

}  // namespace

std::vector<shell::Facility> facilities(const std::shared_ptr<shell::SingleInstance>& instance) {
  return {
      shell::os_info_facility(),
      shell::logging_facility(),
      shell::persisted_scope_facility(),
      shell::window_state_facility(),
      shell::single_instance_facility([](shell::Application& app, const std::vector<std::string>&, const std::string&,
                                         const platform::Activation& activation) { show_main_window(app, activation); },
                                      instance, switch_from_command_line),
      shell::autostart_facility(),
      shell::http_facility(),
      shell::opener_facility(),
      shell::clock_facility(),
  };
}

int run(const std::vector<std::string>& args) {
  const auto line = parse_command_line(args);
  if (!line || line->action != Action::start) platform::attach_parent_console();
  if (!line) {
    complain("dusklight: ", line.error());
    complain("", usage_line());
    return 2;
  }
  const config::AppConfig config = build_config();
  if (line->action != Action::start) return run_action(line->action, config);
  // Before anything that a later launch must not do: open the display (there may be none) or
  // start the log (whose start deletes an oversized file, which is the running instance's).
  auto instance = shell::SingleInstance::claim_or_hand_over(config.identity.identifier);
  if (!instance)
    shell::fatal("error while running dusklight application: facility single-instance: " + instance.error());

  shell::Builder builder;
  for (auto& facility : facilities(*instance)) builder.facility(std::move(facility));
  builder.setup(setup);
  builder.authorizer(shell::make_authorizer(config::page_permissions()));
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<SwitchHooks>(hook_time_limit(), log_hook_report()));
  builder.commands({set_system_theme_command(), update_tray_menu_item_title_command(), remember_schedule_command()});
  builder.commands(page_life_commands());

  auto loop = platform::make_event_loop(
      config, [](std::string_view target, std::string_view message) { shell::log_error(target, message); });
  if (!loop) shell::fatal("error while running dusklight application: " + loop.error());
  auto status = builder.run(config, **loop);
  if (!status) shell::fatal("error while running dusklight application: " + status.error());
  return *status;
}

}  // namespace dusklight::app
