// The scale a place on the screen has, on monitors of different scales. Wine has one monitor at
// 96 DPI, so the arithmetic is checked here; only a real Windows with mixed monitors shows the
// window landing there.
#include <gtest/gtest.h>

#include "platform/windows/monitor_scale.hpp"

namespace dusklight::windows_tests {
namespace {

using platform::windows_backend::dips_to_pixels;
using platform::windows_backend::dpi_at;
using platform::windows_backend::MonitorScale;

// A laptop 2560 pixels wide at 150 %, and an external monitor 1920 wide at 100 % to its right.
TEST(WindowsMonitorScale, APlaceTakesTheScaleOfTheMonitorItIsOnOrNearest) {
  const std::vector<MonitorScale> monitors{{{0, 0, 2560, 1600}, 144}, {{2560, 0, 4480, 1080}, 96}};
  const struct {
    POINT at;
    UINT dpi;
  } cases[] = {
      {{3000, 100}, 96},  // a window saved on the external monitor comes back there, at its scale
      {{100, 100}, 144},  {{2559, 0}, 144},
      {{2560, 0}, 96},    {{5000, 200}, 96},  // right of everything: the external monitor is nearest
      {{-300, 50}, 144},                      // left of the laptop
      {{3000, 1500}, 96},                     // below the external monitor, nearer to it than to the laptop
  };
  for (const auto& c : cases) EXPECT_EQ(dpi_at(c.at, monitors), c.dpi) << c.at.x << ", " << c.at.y;
  EXPECT_EQ(dpi_at({10, 10}, {}), 96U);

  // The window's 382 device-independent pixels on each.
  EXPECT_EQ(dips_to_pixels(382, 144), 573);
  EXPECT_EQ(dips_to_pixels(382, 96), 382);
}

}  // namespace
}  // namespace dusklight::windows_tests
