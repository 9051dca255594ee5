#pragma once
// Which scale a place on the screen has. Windows' positions are physical screen pixels, one space
// across every monitor however each is scaled; a window's size is kept in device-independent
// pixels of the monitor it is on. Converting a position with the scale of whatever monitor the
// window is on at the moment puts it elsewhere once the monitors differ (a window saved at x 3000
// on an external monitor at 100 % beside a laptop at 150 % came back at x 3906).

#include <windows.h>

#include <vector>

namespace dusklight::platform::windows_backend {

struct MonitorScale {
  RECT area;  // the monitor's rectangle, physical pixels
  UINT dpi;   // its effective DPI (96 at 100 %)
};

// The DPI of the monitor `point` is on, or of the nearest one when it is on none; 96 with no
// monitors.
UINT dpi_at(POINT point, const std::vector<MonitorScale>& monitors);

// The monitors as the system has them now.
std::vector<MonitorScale> system_monitors();

// `dips` device-independent pixels on a monitor of `dpi`, in physical pixels.
int dips_to_pixels(double dips, UINT dpi);

}  // namespace dusklight::platform::windows_backend
