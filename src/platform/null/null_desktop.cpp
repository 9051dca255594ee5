#include "platform/null/null_desktop.hpp"

namespace dusklight::platform {

namespace null_backend {

DesktopRecord& desktop() {
  static DesktopRecord record;
  return record;
}

namespace {

class NullAutostartEntry final : public AutostartEntry {
 public:
  std::expected<void, std::string> enable() override {
    const std::lock_guard lock(desktop().mutex);
    desktop().autostart = true;
    return {};
  }
  std::expected<void, std::string> disable() override {
    const std::lock_guard lock(desktop().mutex);
    desktop().autostart = false;
    return {};
  }
  std::expected<bool, std::string> is_enabled() override {
    const std::lock_guard lock(desktop().mutex);
    return desktop().autostart;
  }
};

}  // namespace
}  // namespace null_backend

std::unique_ptr<AutostartEntry> make_autostart_entry(const std::string&) {
  return std::make_unique<null_backend::NullAutostartEntry>();
}

std::expected<void, std::string> open_url(const std::string& url) {
  auto& record = null_backend::desktop();
  const std::lock_guard lock(record.mutex);
  record.opened.push_back(url);
  return {};
}

}  // namespace dusklight::platform
