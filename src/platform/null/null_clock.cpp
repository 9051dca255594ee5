#include "platform/null/null_clock.hpp"

#include <mutex>

namespace dusklight::platform {

namespace {

struct Watches {
  std::mutex mutex;
  ClockWatchHooks* current = nullptr;
};

Watches& watches() {
  static Watches instance;
  return instance;
}

class NullClockWatch final : public ClockWatch {
 public:
  explicit NullClockWatch(ClockWatchHooks hooks) : hooks_(std::move(hooks)) {
    const std::lock_guard lock(watches().mutex);
    watches().current = &hooks_;
  }
  ~NullClockWatch() override {
    const std::lock_guard lock(watches().mutex);
    if (watches().current == &hooks_) watches().current = nullptr;
  }
  NullClockWatch(const NullClockWatch&) = delete;
  NullClockWatch& operator=(const NullClockWatch&) = delete;

 private:
  ClockWatchHooks hooks_;
};

ClockWatchHooks* current_hooks() {
  const std::lock_guard lock(watches().mutex);
  return watches().current;
}

}  // namespace

bool null_backend::raise_clock_change(ClockChange change) {
  auto* hooks = current_hooks();
  if (hooks == nullptr) return false;
  if (hooks->on_change) hooks->on_change(change);
  return true;
}

bool null_backend::raise_clock_notice(const std::string& text) {
  auto* hooks = current_hooks();
  if (hooks == nullptr) return false;
  if (hooks->on_notice) hooks->on_notice(text);
  return true;
}

std::expected<std::unique_ptr<ClockWatch>, std::string> watch_clock(ClockWatchHooks hooks) {
  return std::make_unique<NullClockWatch>(std::move(hooks));
}

}  // namespace dusklight::platform
