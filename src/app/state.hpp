#pragma once
// The one piece of program state registered with the shell.

#include <memory>
#include <mutex>
#include <optional>

#include "platform/tray.hpp"

namespace dusklight::app {

struct AppState {
  // The tray icon built by the setup routine; empty until then. Taken on the UI thread only.
  std::mutex tray_mutex;
  std::optional<std::unique_ptr<platform::Tray>> tray;
};

// Locks `tray`. A lock that cannot be taken is fatal: the tray would be left in an unknown state.
std::unique_lock<std::mutex> lock_tray(AppState& state);

}  // namespace dusklight::app
