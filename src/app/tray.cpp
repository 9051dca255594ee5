#include "app/tray.hpp"

#include <cstdio>

#include "app/state.hpp"
#include "shell/application.hpp"

namespace dusklight::app {

shell::Command update_tray_menu_item_title_command() {
  return {
      .name = "update_tray_menu_item_title",
      .args = {{"quit", shell::ArgType::string},
               {"show", shell::ArgType::string},
               {"tooltip", shell::ArgType::string},
               {"switch", shell::ArgType::string}},
      .run_on = shell::RunOn::ui_thread,
      .body = [](shell::Application& app, const nlohmann::json&) -> nlohmann::json {
        auto& state = app.state<AppState>();
        const auto lock = lock_tray(state);
        if (!state.tray) {
          std::fputs("Tray icon not found\n", stderr);
          return nullptr;
        }
        // The menu itself is rebuilt once the tray exists.
        return nullptr;
      },
  };
}

}  // namespace dusklight::app
