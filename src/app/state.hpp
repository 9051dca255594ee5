#pragma once
// The one piece of program state registered with the shell.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/tray.hpp"

namespace dusklight::app {

// The tray's captions as the page last gave them, for the host to put up itself when the mode
// changes while the page sleeps: the "switch" caption is the one of the mode then in force.
struct TrayCaptions {
  std::string quit;
  std::string show;
  std::string tooltip;
  std::string switch_while_light;
  std::string switch_while_dark;
  bool given = false;         // quit, show and tooltip
  bool switch_given = false;  // the two switch captions
};

struct AppState {
  // The tray icon built by the setup routine; empty until then. Taken on the UI thread only.
  std::mutex tray_mutex;
  std::optional<std::unique_ptr<platform::Tray>> tray;
  // UI thread only.
  TrayCaptions captions;
};

// Locks `tray`. A lock that cannot be taken is fatal: the tray would be left in an unknown state.
std::unique_lock<std::mutex> lock_tray(AppState& state);

}  // namespace dusklight::app
