#pragma once
// The event bus between the host and its pages. A page listens to an event by name and gives the
// id of one of its callbacks; the host delivers each event to every listener of that name.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace dusklight::shell {

// What one page may hold: its listeners are kept by the host, so their number and the length of
// an event name are bounded.
inline constexpr std::size_t max_listeners_per_window = 1024;
inline constexpr std::size_t max_event_name_bytes = 256;

class EventBus {
 public:
  // Returns the listener's id, which the page uses to stop listening; refuses an empty or overlong
  // event name and a window that already has max_listeners_per_window listeners.
  std::expected<std::uint64_t, std::string> listen(platform::Window& window, std::string event, std::uint64_t callback);
  void unlisten(const platform::Window& window, std::string_view event, std::uint64_t id);
  [[nodiscard]] bool has_listener(const platform::Window& window, std::string_view event);
  // A page that (re)loads forgets its callbacks, and so does the bus.
  void forget(const platform::Window& window);

  // To every listener of `event`, in every window. Callable from any thread.
  void emit(std::string_view event, const nlohmann::json& payload);
  // To the listeners of `event` in the window labelled `label` only.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);

  // Hears every event as it is sent, listened to or not, on the thread that sends it (the log's
  // records come from any thread). One observer; an empty one stops it.
  using Observer = std::function<void(std::string_view event, const nlohmann::json& payload)>;
  void observe(Observer observer);

  // One listener's share of a delivery: the page callback and the listener id.
  struct Target {
    std::uint64_t callback;
    std::uint64_t id;
  };
  // The script that hands one event to the given callbacks of one page. The payload's text is in
  // it once, however many callbacks there are; each callback gets a copy of its own.
  static std::string delivery_script(const std::vector<Target>& targets, std::string_view event,
                                     const nlohmann::json& payload);

 private:
  struct Listener {
    platform::Window* window;
    std::string event;
    std::uint64_t id;
    std::uint64_t callback;
  };
  void deliver(const std::string* label, std::string_view event, const nlohmann::json& payload);

  std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
  // Replaced while other threads may be sending: each send takes its own share of it.
  std::atomic<std::shared_ptr<const Observer>> observer_;
};

}  // namespace dusklight::shell
