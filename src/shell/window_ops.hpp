#pragma once
// The shell's own operations on its windows and their webviews, the program information, the
// page's log records, and the events a window raises (close request, focus change).

#include <string>

namespace dusklight::shell {

class Application;

// Events a window raises in its page.
inline constexpr const char* close_requested_event = "window:close-requested";
inline constexpr const char* focus_changed_event = "window:focus-changed";
// The desktop's colour scheme changed: {"dark": true|false}.
inline constexpr const char* colour_scheme_changed_event = "colour-scheme-changed";

// The attribute that marks a page element as the window's drag region.
inline constexpr const char* drag_region_attribute = "data-dusklight-drag-region";

// The version of this webview shell, as app:shell_version reports it.
inline constexpr const char* shell_version = "1.0.0";

void add_window_operations(Application& app);

// The script placed in every page that turns a left press on a drag region into a window move,
// and a double click there into a maximize toggle.
std::string drag_region_script();

}  // namespace dusklight::shell
