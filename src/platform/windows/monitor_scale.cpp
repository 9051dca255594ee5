#include "platform/windows/monitor_scale.hpp"

#include <shellscalingapi.h>

#include <cmath>
#include <cstdint>

namespace dusklight::platform::windows_backend {

UINT dpi_at(POINT point, const std::vector<MonitorScale>& monitors) {
  const MonitorScale* nearest = nullptr;
  std::int64_t nearest_distance = 0;
  for (const auto& monitor : monitors) {
    const RECT& r = monitor.area;
    const std::int64_t dx = point.x < r.left ? r.left - point.x : (point.x >= r.right ? point.x - r.right + 1 : 0);
    const std::int64_t dy = point.y < r.top ? r.top - point.y : (point.y >= r.bottom ? point.y - r.bottom + 1 : 0);
    const std::int64_t distance = (dx * dx) + (dy * dy);
    if (nearest == nullptr || distance < nearest_distance) {
      nearest = &monitor;
      nearest_distance = distance;
    }
  }
  return nearest != nullptr && nearest->dpi != 0 ? nearest->dpi : USER_DEFAULT_SCREEN_DPI;
}

std::vector<MonitorScale> system_monitors() {
  // shcore.dll's, looked up once and from System32 only, like every library outside the KnownDLLs.
  using DpiForMonitor = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  static const auto dpi_for_monitor = [] {
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore == nullptr ? nullptr
                             : reinterpret_cast<DpiForMonitor>(  // NOLINT: GetProcAddress gives an untyped function
                                   reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  struct Search {
    DpiForMonitor dpi_for_monitor;
    std::vector<MonitorScale> found;
  } search{dpi_for_monitor, {}};
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT area, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        UINT x = USER_DEFAULT_SCREEN_DPI;
        UINT y = USER_DEFAULT_SCREEN_DPI;
        if (s.dpi_for_monitor == nullptr || FAILED(s.dpi_for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y))) {
          x = GetDpiForSystem();
        }
        s.found.push_back({*area, x});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int dips_to_pixels(double dips, UINT dpi) {
  return static_cast<int>(std::lround(dips * dpi / USER_DEFAULT_SCREEN_DPI));
}

}  // namespace dusklight::platform::windows_backend
