#include "shell/events.hpp"

#include "shell/bridge.hpp"

#include <algorithm>

namespace dusklight::shell {

std::uint64_t EventBus::listen(platform::Window& window, std::string event, std::uint64_t callback) {
  const std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_.push_back({&window, std::move(event), id, callback});
  return id;
}

void EventBus::unlisten(const platform::Window& window, std::string_view event, std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == &window && l.event == event && l.id == id; });
}

bool EventBus::has_listener(const platform::Window& window, std::string_view event) {
  const std::lock_guard lock(mutex_);
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const Listener& l) { return l.window == &window && l.event == event; });
}

void EventBus::forget(const platform::Window& window) {
  const std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == &window; });
}

void EventBus::emit(std::string_view event, const nlohmann::json& payload) { deliver(nullptr, event, payload); }

void EventBus::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  const std::string target(label);
  deliver(&target, event, payload);
}

std::string EventBus::delivery_script(std::uint64_t callback, std::string_view event, std::uint64_t id,
                                      const nlohmann::json& payload) {
  const nlohmann::json message = {{"event", event}, {"id", id}, {"payload", payload}};
  return "window.__DUSKLIGHT_DELIVER__&&window.__DUSKLIGHT_DELIVER__(" + std::to_string(callback) + "," +
         json_text(message) + ")";
}

void EventBus::deliver(const std::string* label, std::string_view event, const nlohmann::json& payload) {
  // Delivered under the lock: a window is forgotten under the same lock before it is destroyed, so
  // an event sent from a worker never reaches a window that is going away. Handing a script over
  // only queues it for the UI thread.
  const std::lock_guard lock(mutex_);
  for (const auto& l : listeners_) {
    if (l.event != event || (label != nullptr && l.window->label() != *label)) continue;
    l.window->evaluate_script(delivery_script(l.callback, event, l.id, payload));
  }
}

}  // namespace dusklight::shell
