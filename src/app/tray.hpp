#pragma once
// The tray icon's menu and the page command that renames its items.

#include "shell/bridge.hpp"

namespace dusklight::app {

// The page command `update_tray_menu_item_title` {quit, show, tooltip, switch}: runs on the UI
// thread, answers null.
shell::Command update_tray_menu_item_title_command();

}  // namespace dusklight::app
