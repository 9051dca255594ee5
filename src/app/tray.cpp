#include "app/tray.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/diagnostics.hpp"
#include "app/page_life.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "shell/fatal.hpp"
#include "shell/logging.hpp"
#include "shell/runtime.hpp"

namespace dusklight::app {

namespace {

using platform::Menu;
using platform::MenuItem;
using platform::MenuSeparator;

// An identifier as a debugging aid would print it: MenuId("...") with quotes, backslashes and
// control characters escaped, so an odd identifier cannot break the line.
std::string menu_id_debug(std::string_view id) {
  std::string out = "MenuId(\"";
  for (const char c : id) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          const auto byte = static_cast<unsigned char>(c);
          out += "\\u{";
          if (byte >= 0x10) out += hex[byte >> 4];
          out += hex[byte & 0xf];
          out += "}";
        } else {
          out += c;
        }
    }
  }
  out += "\")";
  return out;
}

// The page is told first; whatever it does, the program ends after the grace period.
void quit(shell::Application& app) {
  say("通知前端关闭应用...");
  app.events().emit("close-app", "quit");
  // A page that sleeps has nothing to save: the program ends now.
  if (const auto* life = app.try_state<PageLife>(); life != nullptr && life->page_gone()) {
    if (app.request_exit(0)) return;
    shell::log_error("dusklight::app::tray", "cannot ask the event loop to exit; ending the process");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  shell::AsyncRuntime* runtime = shell::AsyncRuntime::current();
  // The page may end the loop first (it destroys the last window); the handle outlives the app.
  (runtime != nullptr ? *runtime : app.runtime()).spawn_after(quit_grace, [exit = app.exit_handle()] {
    if (exit->request_exit(0)) return;
    shell::log_error("dusklight::app::tray", "cannot ask the event loop to exit; ending the process");
    std::fflush(nullptr);
    std::_Exit(0);
  });
}

}  // namespace

std::expected<void, std::string> build_tray(shell::Application& app) {
  auto quit_item = MenuItem::create("quit", "quit");
  if (!quit_item) return std::unexpected(quit_item.error());
  auto show_item = MenuItem::create("show", "show");
  if (!show_item) return std::unexpected(show_item.error());
  auto menu = Menu::create({std::move(*show_item), std::move(*quit_item)});
  if (!menu) return std::unexpected(menu.error());

  const auto& config = app.config();
  if (config.default_window_icon.empty()) shell::fatal("the application has no default window icon");

  auto tray = platform::make_tray({
      .id = config.identity.identifier,
      .title = config.identity.product_name,
      .icon_rgba = {config.default_window_icon.begin(), config.default_window_icon.end()},
      .icon_size = config.default_window_icon_size,
      .tooltip = tray_tooltip,
      .menu = std::move(*menu),
      .menu_on_left_click = false,
      .on_menu = [&app](const std::string& id,
                        const platform::Activation& activation) { handle_menu_event(app, id, activation); },
      .on_icon_event = [&app](platform::Tray& icon,
                              const platform::TrayIconEvent& event) { handle_tray_icon_event(app, icon, event); },
  });
  if (!tray) return std::unexpected(tray.error());

  auto& state = app.state<AppState>();
  const auto lock = lock_tray(state);
  state.tray = std::move(*tray);
  return {};
}

void handle_menu_event(shell::Application& app, std::string_view id, const platform::Activation& activation) {
  if (id == "switch") {
    say("切换系统主题...");
    // Without a page to hear it (asleep, or still loading) the host makes the toggle itself, as for
    // another launch: within moments, and the tray's caption follows the new mode.
    if (auto* life = app.try_state<PageLife>(); life != nullptr && !life->hears("switch")) {
      switch_for(app, "toggle", SwitchAsker::tray);
      return;
    }
    app.events().emit("switch", "switch");
  } else if (id == "quit") {
    quit(app);
  } else if (id == "show") {
    show_main_window(app, activation);
  } else {
    say("menu item " + menu_id_debug(id) + " not handled");
  }
}

void handle_tray_icon_event(shell::Application& app, platform::Tray&, const platform::TrayIconEvent& event) {
  if (event.kind != platform::TrayEventKind::double_click || event.button != platform::MouseButton::left) return;
  say("托盘图标被左键双击");
  show_main_window(app, event.activation);
}

void update_tray_menu_item_title(shell::Application& app, const std::string& quit, const std::string& show,
                                 const std::string& tooltip, const std::string& switch_caption) {
  auto& state = app.state<AppState>();
  const auto lock = lock_tray(state);
  if (!state.tray || !*state.tray) {
    std::fputs("Tray icon not found\n", stderr);
    return;
  }
  platform::Tray& tray = **state.tray;

  // Items first, in the order quit, show, switch; then the menu in the order it shows them.
  std::vector<MenuItem> items;
  for (const auto& [id, caption] :
       {std::pair<const char*, const std::string*>{"quit", &quit}, {"show", &show}, {"switch", &switch_caption}}) {
    auto item = MenuItem::create(id, *caption);
    if (!item) {
      complain("Failed to create menu item: ", item.error());
      return;
    }
    items.push_back(std::move(*item));
  }
  auto menu = Menu::create({std::move(items[1]), std::move(items[2]), MenuSeparator{}, std::move(items[0])});
  if (!menu) {
    complain("Failed to create menu: ", menu.error());
    return;
  }

  if (auto set = tray.set_menu(std::move(*menu)); set) {
    say("菜单项标题已更新");
  } else {
    complain("Failed to set tray menu: ", set.error());
  }
  if (auto set = tray.set_tooltip(tooltip); set) {
    say("托盘标题已更新");
  } else {
    complain("Failed to set tray menu: ", set.error());
  }
}

shell::Command update_tray_menu_item_title_command() {
  return {
      .name = "update_tray_menu_item_title",
      .args = {{"quit", shell::ArgType::string},
               {"show", shell::ArgType::string},
               {"tooltip", shell::ArgType::string},
               {"switch", shell::ArgType::string}},
      .run_on = shell::RunOn::ui_thread,
      .body = [](shell::Application& app, const nlohmann::json& args) -> nlohmann::json {
        auto& captions = app.state<AppState>().captions;
        captions.quit = args.at("quit").get<std::string>();
        captions.show = args.at("show").get<std::string>();
        captions.tooltip = args.at("tooltip").get<std::string>();
        captions.given = true;
        update_tray_menu_item_title(app, captions.quit, captions.show, captions.tooltip,
                                    args.at("switch").get<std::string>());
        return nullptr;
      },
  };
}

}  // namespace dusklight::app
