#include "platform/linux/engine_tuning.hpp"

#include <glib.h>

#include <array>
#include <atomic>

namespace dusklight::platform::linux_backend {

namespace {

// WebKit's memory-pressure monitor: a thread of the host that reads /proc/meminfo every 5 s for
// the whole life of the process (about 720 wake-ups an hour, most of all a hidden Dusklight
// does). Without it the web and network processes do not trim their caches when the machine runs
// short of memory; our one small page holds a few MiB of them, and the kernel can still page
// them out.
constexpr const char* no_pressure_monitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

std::atomic<bool> set_by_us{false};

}  // namespace

void tune_web_engine() {
  // A value the user gave wins, and is then theirs to hand on.
  if (g_getenv(no_pressure_monitor) == nullptr && g_setenv(no_pressure_monitor, "1", FALSE) != FALSE) {
    set_by_us = true;
  }
}

void untune_for_launch(GAppLaunchContext* context) {
  if (set_by_us) g_app_launch_context_unsetenv(context, no_pressure_monitor);
}

}  // namespace dusklight::platform::linux_backend
