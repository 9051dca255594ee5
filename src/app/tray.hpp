#pragma once
// The tray icon, its menu and the page command that renames its items.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/tray.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"

namespace dusklight::app {

constexpr const char* tray_tooltip = "Dusklight Switching App";
// How long "quit" gives the page before the program ends, whatever the page does.
constexpr std::chrono::seconds quit_grace{3};

// Builds the icon with the start menu "show", "quit" and stores it in AppState. UI thread, once,
// from the setup routine; an error is returned to it.
std::expected<void, std::string> build_tray(shell::Application& app);

// A choice in the tray menu, by the item's identifier, made by the user's `activation`. UI thread.
void handle_menu_event(shell::Application& app, std::string_view id, const platform::Activation& activation = {});

// A pointer event on the tray icon: a left double click brings the window forward. UI thread.
void handle_tray_icon_event(shell::Application& app, platform::Tray& tray, const platform::TrayIconEvent& event);

// Replaces the tray menu with "show", "switch", a separator and "quit" under the page's captions,
// and sets the tooltip. Failures go to standard error. UI thread.
void update_tray_menu_item_title(shell::Application& app, const std::string& quit, const std::string& show,
                                 const std::string& tooltip, const std::string& switch_caption);

// The page command `update_tray_menu_item_title` {quit, show, tooltip, switch}: runs on the UI
// thread, answers null.
shell::Command update_tray_menu_item_title_command();

}  // namespace dusklight::app
