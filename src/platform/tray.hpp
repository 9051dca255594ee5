#pragma once
// The program's icon in the desktop's notification area, with its menu and tooltip.

namespace dusklight::platform {

class Tray {
 public:
  virtual ~Tray() = default;
};

}  // namespace dusklight::platform
