#pragma once
// The program's icon in the desktop's notification area, with its menu and tooltip.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/window.hpp"

namespace dusklight::platform {

// One row of a tray menu that can be chosen; choosing it reports `id`.
struct MenuItem {
  std::string id;
  std::string caption;

  // Every item is enabled and has no keyboard accelerator. An empty identifier is refused: it
  // could not be told apart when chosen.
  static std::expected<MenuItem, std::string> create(std::string id, std::string caption) {
    if (id.empty()) return std::unexpected("a menu item needs an identifier");
    return MenuItem{std::move(id), std::move(caption)};
  }
  bool operator==(const MenuItem&) const = default;
};

struct MenuSeparator {
  bool operator==(const MenuSeparator&) const = default;
};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

// A whole menu, top to bottom. A tray is always given a complete menu; rows are never changed
// one by one.
struct Menu {
  std::vector<MenuEntry> entries;

  // Identifiers must be unique within a menu, or a choice would be ambiguous.
  static std::expected<Menu, std::string> create(std::vector<MenuEntry> entries) {
    std::set<std::string_view> seen;
    for (const auto& entry : entries) {
      if (const auto* item = std::get_if<MenuItem>(&entry); item != nullptr && !seen.insert(item->id).second) {
        return std::unexpected("the menu item identifier \"" + item->id + "\" is used twice");
      }
    }
    return Menu{std::move(entries)};
  }
  bool operator==(const Menu&) const = default;
};

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };

// Something the pointer did to the icon. Desktops that only report an "activation" of the icon
// (the StatusNotifierItem panels) report it as a left double click, the gesture it stands for.
// `activation` is the user's action as the desktop reported it, for a window the event brings
// forward.
struct TrayIconEvent {
  TrayEventKind kind;
  MouseButton button;
  Activation activation;
};

class Tray;

struct TrayOptions {
  // Who the icon belongs to: the program's identifier and its name, for desktops that show them.
  std::string id;
  std::string title;
  // A square RGBA image, `icon_size` pixels on a side, rows top to bottom.
  std::vector<std::uint8_t> icon_rgba;
  int icon_size = 0;
  std::string tooltip;
  Menu menu;
  // When off, only the secondary (right) button opens the menu.
  bool menu_on_left_click = false;
  // Run on the UI thread with the identifier of the chosen item and the user's action as the
  // desktop reported it.
  std::function<void(const std::string& id, const Activation& activation)> on_menu;
  // Run on the UI thread for every pointer event on the icon.
  std::function<void(Tray&, const TrayIconEvent&)> on_icon_event;
};

// The icon, present in the notification area from creation until it is destroyed. UI thread only.
class Tray {
 public:
  virtual ~Tray() = default;

  // Replaces the whole menu. On failure the old menu stays.
  virtual std::expected<void, std::string> set_menu(Menu menu) = 0;
  // Line breaks are kept; a tooltip longer than the notification area holds is cut, never refused.
  virtual std::expected<void, std::string> set_tooltip(std::string tooltip) = 0;
};

// Creates the icon and puts it in the notification area. UI thread only.
std::expected<std::unique_ptr<Tray>, std::string> make_tray(TrayOptions options);

// Notification areas hold tooltips of at most 127 UTF-16 units (128 with the terminating NUL, the
// Windows limit, which we keep everywhere). Cuts `text` to that many units at a character boundary.
// Invalid UTF-8 counts one unit a byte and is kept as it is; the backend decides what to show.
inline std::string fit_tooltip(std::string_view text, std::size_t max_units = 127) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::size_t needed = 1;
    if (lead >= 0xF0 && lead < 0xF8) {
      length = 4;
      needed = 2;  // a surrogate pair
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      length = 2;
    }
    if (i + length > text.size()) length = 1;
    if (units + needed > max_units) break;
    units += needed;
    i += length;
  }
  return std::string(text.substr(0, i));
}

}  // namespace dusklight::platform
