#include "platform/linux/engine_tuning.hpp"

#include <glib.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace dusklight::platform::linux_backend {

namespace {

struct Setting {
  const char* name;
  const char* value;
};

// Each is read by WebKit, in the host or in the web and network processes it starts. Tried and
// left out: GDK_GL=disable and WEBKIT_DISABLE_DMABUF_RENDERER=1 keep GDK and WebKit from setting
// up GL in the host, but WebKit still loads the GL driver there to name the GPU to the web
// process, and naming none (WEBKIT_WEB_RENDER_DEVICE_FILE) stops the page from following the
// desktop's colour scheme.
constexpr std::array<Setting, 1> settings{{
    // WebKit's memory-pressure monitor: a thread of the host that reads /proc/meminfo every 5 s
    // for the whole life of the process (about 720 wake-ups an hour, most of all a hidden
    // Dusklight did). Without it the web and network processes do not trim their caches when
    // the machine runs short of memory; our one small page holds a few MiB of them, and the
    // kernel can still page them out.
    {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
}};

std::array<std::atomic<bool>, settings.size()> set_by_us{};

}  // namespace

void tune_web_engine() {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    // A value the user gave wins, and stays theirs to hand on.
    if (g_getenv(settings[i].name) != nullptr) continue;
    if (g_setenv(settings[i].name, settings[i].value, FALSE) != FALSE) set_by_us[i] = true;
  }
}

void untune_for_launch(GAppLaunchContext* context) {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (set_by_us[i]) g_app_launch_context_unsetenv(context, settings[i].name);
  }
}

}  // namespace dusklight::platform::linux_backend
