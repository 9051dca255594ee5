#include "app/theme.hpp"

#include "app/diagnostics.hpp"
#include "app/hooks.hpp"
#include "app/page_life.hpp"
#include "shell/application.hpp"
#include "shell/logging.hpp"

namespace dusklight::app {

std::expected<void, std::string> set_registry_value(platform::ColourModeStore& store, std::string_view name,
                                                    std::uint32_t data) {
  return store.set_value(name, data);
}

void broadcast_theme_change(platform::ColourModeStore& store) { store.broadcast_change(); }

std::expected<void, std::string> set_system_theme(platform::ColourModeStore& store, bool is_light) {
  const std::uint32_t data = is_light ? 1 : 0;
  std::string failures;
  for (const std::string_view name : store.value_names()) {
    if (auto written = set_registry_value(store, name, data); !written) {
      const std::string prefix = "Error setting registry value '" + std::string(name) + "': ";
      complain(prefix, written.error());
      failures += (failures.empty() ? "" : "; ") + prefix + written.error();
    }
  }
  broadcast_theme_change(store);
  broadcast_theme_change(store);
  if (!failures.empty()) return std::unexpected(failures);
  return {};
}

std::expected<void, std::string> switch_colour_mode(shell::Application& app, platform::ColourModeStore& store,
                                                    bool is_light) {
  if (auto switched = set_system_theme(store, is_light); !switched) return switched;
  if (auto* hooks = app.try_state<SwitchHooks>()) hooks->after_switch(!is_light);
  return {};
}

namespace {
constexpr std::string_view theme_target = "dusklight::app::theme";
}  // namespace

void switch_for(shell::Application& app, const std::string& command, SwitchAsker asker,
                platform::CommandAnswer answer) {
  const bool from_command_line = asker == SwitchAsker::command_line;
  const std::string asked_by = from_command_line ? "another launch" : "the tray";
  if (!answer) answer = [](const auto&) {};
  if (command != "light" && command != "dark" && command != "toggle") {
    shell::log_warn(theme_target, asked_by + " sent an unknown command; nothing was done");
    answer(std::unexpected("unknown command " + command));
    return;
  }
  if (from_command_line) app.events().emit(command_line_switch_event, nlohmann::json{{"phase", "started"}});
  app.runtime().spawn_ordered([&app, command, from_command_line, asked_by, answer = std::move(answer)] {
    const auto store = platform::make_colour_mode_store(app.config().identity.identifier);
    std::expected<bool, std::string> dark = command == "dark";
    // A toggle goes from the mode in force when its turn comes, after every switch asked before it.
    if (command == "toggle") {
      dark = store->is_dark();
      if (dark) dark = !*dark;
    }
    const std::expected<void, std::string> switched =
        dark ? switch_colour_mode(app, *store, !*dark) : std::expected<void, std::string>(std::unexpect, dark.error());
    nlohmann::json payload;
    if (switched) {
      shell::log_info(theme_target, std::string("switched to ") + (*dark ? "dark" : "light") + " for " + asked_by);
      payload = {{"phase", "done"}, {"dark", *dark}};
    } else {
      shell::log_error(theme_target, "the colour mode was not switched for " + asked_by + ": " + switched.error());
      payload = {{"phase", "failed"}, {"error", switched.error()}};
    }
    answer(switched);
    if (!from_command_line) return;
    app.loop().post([&app, payload = std::move(payload)] { app.events().emit(command_line_switch_event, payload); });
  });
}

void switch_from_command_line(shell::Application& app, const std::string& command, platform::CommandAnswer answer) {
  auto switch_now = [&app, command, answer = std::move(answer)] {
    switch_for(app, command, SwitchAsker::command_line, answer);
  };
  // A command sent while the page starts waits until the page listens, which is after its start
  // has applied the due mode: the user's choice comes last, and the page takes it as the tray's.
  if (auto* life = app.try_state<PageLife>()) {
    life->when_heard(command_line_switch_event, std::move(switch_now));
    return;
  }
  switch_now();
}

shell::Command set_system_theme_command() {
  return {
      .name = "set_system_theme",
      .args = {{"isLight", shell::ArgType::boolean}},
      .run_on = shell::RunOn::async_ordered,
      .body = [](shell::Application& app, const nlohmann::json& args) -> std::expected<nlohmann::json, std::string> {
        const auto store = platform::make_colour_mode_store(app.config().identity.identifier);
        if (auto switched = switch_colour_mode(app, *store, args.at("isLight").get<bool>()); !switched) {
          // Standard error is gone with the released program's console: the log files keep it.
          shell::log_error(theme_target, "the colour mode was not switched: " + switched.error());
          return std::unexpected(switched.error());
        }
        return nullptr;
      },
  };
}

}  // namespace dusklight::app
