#include "config/app_config.hpp"

namespace dusklight::config {

AppConfig build_app_config() {
  AppConfig config;
  config.identity = {
      .product_name = "Dusklight",
      .version = "1.5.1",
      .identifier = "com.Dusklight.cn",
      .package_name = "Dusklight",
      .package_description = "Dusklight",
  };
  config.page_scheme = "dusklight";
  config.page_host = "localhost";

  WindowConfig main;
  main.label = "main";
  main.create = true;
  main.url = "index.html";
  main.title = "Dusklight";
  main.inner_size = {382, 572};
  main.min_inner_size = Size{320, 572};
  main.max_inner_size = Size{500, 736};
  main.center = true;
  main.resizable = true;
  main.maximizable = false;
  main.minimizable = true;
  main.closable = true;
  main.visible = false;
  main.focus = false;
  main.decorations = false;
  main.transparent = true;
  main.shadow = false;
  main.always_on_top = true;
  main.always_on_bottom = false;
  main.skip_taskbar = false;
  main.fullscreen = false;
  main.maximized = false;
  main.content_protected = false;
  main.visible_on_all_workspaces = false;
  main.drag_drop_handler = false;
  main.window_effects = {.effects = {}, .state = std::nullopt, .radius = std::nullopt, .color = Rgba{0, 0, 0, 0}};
  main.incognito = false;
  main.zoom_hotkeys = false;
  main.browser_extensions = false;
  main.devtools = false;
  config.windows.push_back(std::move(main));

  config.content_security_policy = std::nullopt;
  config.global_script_api = true;
  config.plugins = {{"autostart", "null"}};
  config.default_window_icon = default_window_icon_rgba();
  config.page = embedded_page();
  return config;
}

}  // namespace dusklight::config
