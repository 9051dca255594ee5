#pragma once
// The event bus between the host and its pages. A page listens to an event by name and gives the
// id of one of its callbacks; the host delivers each event to every listener of that name.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace dusklight::shell {

class EventBus {
 public:
  // Returns the listener's id, which the page uses to stop listening.
  std::uint64_t listen(platform::Window& window, std::string event, std::uint64_t callback);
  void unlisten(const platform::Window& window, std::string_view event, std::uint64_t id);
  [[nodiscard]] bool has_listener(const platform::Window& window, std::string_view event);
  // A page that (re)loads forgets its callbacks, and so does the bus.
  void forget(const platform::Window& window);

  // To every listener of `event`, in every window. Callable from any thread.
  void emit(std::string_view event, const nlohmann::json& payload);
  // To the listeners of `event` in the window labelled `label` only.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);

  // The script that hands one event to a page callback.
  static std::string delivery_script(std::uint64_t callback, std::string_view event, std::uint64_t id,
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
};

}  // namespace dusklight::shell
