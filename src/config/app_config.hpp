#pragma once
// The program's read-only configuration: who it is, the one window it creates and how, its plugin
// settings, its default window icon and the embedded page. Built once at start-up.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/page_table.hpp"

namespace dusklight::config {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Rgba> color;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // relative to the page's origin
  std::string title;
  Size inner_size;
  std::optional<Size> min_inner_size;
  std::optional<Size> max_inner_size;
  bool center = true;  // no position given: centred on the screen
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool fullscreen = false;
  bool maximized = false;
  bool content_protected = false;
  bool visible_on_all_workspaces = false;
  bool drag_drop_handler = true;
  WindowEffects window_effects;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool devtools = false;
};

struct PluginSetting {
  std::string key;
  std::string json_value;  // JSON text
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
};

struct AppConfig {
  Identity identity;
  // The page's origin is the custom scheme's plain form. Web storage lives under that origin, so
  // neither may change from one version to the next.
  std::string page_scheme;
  std::string page_host;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  bool global_script_api = true;
  std::vector<PluginSetting> plugins;
  std::span<const unsigned char> default_window_icon;  // 48 x 48 RGBA
  int default_window_icon_size = 48;
  std::span<const EmbeddedFile> page;

  [[nodiscard]] std::string page_origin() const { return page_scheme + "://" + page_host; }
};

// Builds the record. Large by nature; the host runs it on a thread with a generous stack.
AppConfig build_app_config();

}  // namespace dusklight::config
