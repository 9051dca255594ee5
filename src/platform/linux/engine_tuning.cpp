#include "platform/linux/engine_tuning.hpp"

#include <glib.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <string_view>

extern char** environ;  // NOLINT(readability-redundant-declaration): unistd.h declares it only with _GNU_SOURCE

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

std::vector<std::string> launch_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool ours = false;
    for (std::size_t i = 0; i < settings.size(); ++i) {
      const std::string_view name = settings[i].name;
      if (set_by_us[i] && text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') ours = true;
    }
    if (!ours) entries.emplace_back(text);
  }
  return entries;
}

}  // namespace dusklight::platform::linux_backend
