#include "shell/events.hpp"

#include "shell/bridge.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace dusklight::shell {

std::expected<std::uint64_t, std::string> EventBus::listen(platform::Window& window, std::string event,
                                                           std::uint64_t callback) {
  if (event.empty() || event.size() > max_event_name_bytes) {
    return std::unexpected("event:listen: the event name must be 1 to " + std::to_string(max_event_name_bytes) +
                           " bytes");
  }
  const std::lock_guard lock(mutex_);
  const auto held =
      std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.window == &window; });
  if (static_cast<std::size_t>(held) >= max_listeners_per_window) {
    return std::unexpected("event:listen: this page already has " + std::to_string(max_listeners_per_window) +
                           " listeners");
  }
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

void EventBus::observe(Observer observer) {
  observer_.store(observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr);
}

void EventBus::emit(std::string_view event, const nlohmann::json& payload) {
  if (const auto observer = observer_.load()) (*observer)(event, payload);
  deliver(nullptr, event, payload);
}

void EventBus::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  if (const auto observer = observer_.load()) (*observer)(event, payload);
  const std::string target(label);
  deliver(&target, event, payload);
}

std::string EventBus::delivery_script(const std::vector<Target>& targets, std::string_view event,
                                      const nlohmann::json& payload) {
  if (targets.size() == 1) {
    const nlohmann::json message = {{"event", event}, {"id", targets.front().id}, {"payload", payload}};
    return "window.__DUSKLIGHT_DELIVER__&&window.__DUSKLIGHT_DELIVER__(" + std::to_string(targets.front().callback) +
           "," + json_text(message) + ")";
  }
  // Several listeners in one page: the payload travels once, as JSON text, and is parsed for each.
  const std::string name = json_text(event);
  std::string script = "(function(d,t){if(!d)return;";
  for (const auto& target : targets) {
    script += "d(" + std::to_string(target.callback) + ",{\"event\":" + name + ",\"id\":" + std::to_string(target.id) +
              ",\"payload\":JSON.parse(t)});";
  }
  script += "})(window.__DUSKLIGHT_DELIVER__," + json_text(json_text(payload)) + ")";
  return script;
}

void EventBus::deliver(const std::string* label, std::string_view event, const nlohmann::json& payload) {
  // Delivered under the lock: a window is forgotten under the same lock before it is destroyed, so
  // an event sent from a worker never reaches a window that is going away. Handing a script over
  // only queues it for the UI thread. One script per window, in the order the windows first
  // listened.
  const std::lock_guard lock(mutex_);
  std::vector<std::pair<platform::Window*, std::vector<Target>>> pages;
  for (const auto& l : listeners_) {
    if (l.event != event || (label != nullptr && l.window->label() != *label)) continue;
    auto page = std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return p.first == l.window; });
    if (page == pages.end()) page = pages.insert(pages.end(), {l.window, {}});
    page->second.push_back({l.callback, l.id});
  }
  for (const auto& [window, targets] : pages) window->evaluate_script(delivery_script(targets, event, payload));
}

}  // namespace dusklight::shell
