#include "platform/null/null_tray.hpp"

#include <mutex>

namespace dusklight::platform {

namespace null_backend {

namespace {

struct TrayRegistry {
  std::mutex mutex;
  NullTray* current = nullptr;
  std::optional<std::string> next_failure;
};

TrayRegistry& registry() {
  static TrayRegistry trays;
  return trays;
}

}  // namespace

NullTray::NullTray(TrayOptions options)
    : options_(std::move(options)), menu_(options_.menu), tooltip_(fit_tooltip(options_.tooltip)) {
  const std::lock_guard lock(registry().mutex);
  registry().current = this;
}

NullTray::~NullTray() {
  const std::lock_guard lock(registry().mutex);
  if (registry().current == this) registry().current = nullptr;
}

std::expected<void, std::string> NullTray::set_menu(Menu menu) {
  if (const auto it = failures.find("set_menu"); it != failures.end()) return std::unexpected(it->second);
  menu_ = std::move(menu);
  return {};
}

std::expected<void, std::string> NullTray::set_tooltip(std::string tooltip) {
  if (const auto it = failures.find("set_tooltip"); it != failures.end()) return std::unexpected(it->second);
  tooltip_ = fit_tooltip(tooltip);
  return {};
}

bool NullTray::choose(const std::string& id, const Activation& activation) {
  for (const auto& entry : menu_.entries) {
    if (const auto* item = std::get_if<MenuItem>(&entry); item != nullptr && item->id == id) {
      if (options_.on_menu) options_.on_menu(id, activation);
      return true;
    }
  }
  return false;
}

void NullTray::pointer(const TrayIconEvent& event) {
  if (options_.on_icon_event) options_.on_icon_event(*this, event);
}

NullTray* current_tray() {
  const std::lock_guard lock(registry().mutex);
  return registry().current;
}

void fail_next_tray(std::string error) {
  const std::lock_guard lock(registry().mutex);
  registry().next_failure = std::move(error);
}

}  // namespace null_backend

std::expected<std::unique_ptr<Tray>, std::string> make_tray(TrayOptions options) {
  {
    auto& trays = null_backend::registry();
    const std::lock_guard lock(trays.mutex);
    if (trays.next_failure) {
      std::string error = std::move(*trays.next_failure);
      trays.next_failure.reset();
      return std::unexpected(std::move(error));
    }
  }
  return std::make_unique<null_backend::NullTray>(std::move(options));
}

}  // namespace dusklight::platform
