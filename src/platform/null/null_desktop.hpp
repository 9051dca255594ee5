#pragma once
// The null platform's desktop: an autostart switch and a list of opened addresses.

#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace dusklight::platform::null_backend {

struct DesktopRecord {
  std::mutex mutex;
  bool autostart = false;
  std::vector<std::string> opened;
};
DesktopRecord& desktop();

}  // namespace dusklight::platform::null_backend
