#pragma once
// The UI event loop of the process: windows are created on it, and work from other threads is
// handed to it.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "platform/window.hpp"

namespace dusklight::platform {

// A timer started on the loop: dropping it cancels what has not run yet.
class Timer {
 public:
  virtual ~Timer() = default;
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Creates a window from its configuration. UI thread only.
  virtual std::expected<std::unique_ptr<Window>, std::string> create_window(const config::WindowConfig& window,
                                                                            WebviewHooks hooks) = 0;

  // Runs the loop on the calling thread, which becomes the UI thread. `on_ready` runs once the loop
  // has started. Returns the exit status given to request_exit.
  virtual int run(std::function<void()> on_ready) = 0;

  // Asks the loop to end with this status. Callable from any thread; false when the request could
  // not be handed to the loop.
  virtual bool request_exit(int status) = 0;

  // Runs `task` on the UI thread. Callable from any thread.
  virtual void post(std::function<void()> task) = 0;

  // Runs `task` once on the UI thread when `delay` has gone by, unless the timer is dropped
  // first. Elapsed time, as the system counts it while awake: a machine's sleep may not count, and
  // the clock watch says when one ended. UI thread only.
  virtual std::unique_ptr<Timer> start_timer(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Calls `on_change` on the UI thread with the desktop's colour scheme (true: dark) each time it
  // changes, as the page's webview follows it. The page cannot always hear of it itself: a
  // hidden webview may hold its own change event back. An empty function stops the calls; a
  // later call replaces the earlier one.
  virtual void watch_colour_scheme(std::function<void(bool dark)> on_change) = 0;
};

// Where a backend's errors go: the caller's log, by target and message.
using ErrorLog = std::function<void(std::string_view target, std::string_view message)>;

// The loop of the platform this program was built for. The configuration names the program, its
// per-user data folders and its default window icon; `log_error` takes what the backend has to log.
std::expected<std::unique_ptr<EventLoop>, std::string> make_event_loop(const config::AppConfig& config,
                                                                       const ErrorLog& log_error);

}  // namespace dusklight::platform
