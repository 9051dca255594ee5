#include "app/state.hpp"

#include <system_error>

#include "shell/fatal.hpp"

namespace dusklight::app {

std::unique_lock<std::mutex> lock_tray(AppState& state) {
  try {
    return std::unique_lock(state.tray_mutex);
  } catch (const std::system_error& e) {
    shell::fatal(std::string("the tray lock failed: ") + e.what());
  }
}

}  // namespace dusklight::app
