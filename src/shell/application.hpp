#pragma once
// The webview application shell: facilities started in a fixed order, registered state, the
// program's commands and the facilities' operations behind one bridge, the windows of the
// configuration, the setup routine and the event loop.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "config/app_config.hpp"
#include "platform/event_loop.hpp"
#include "platform/system.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/runtime.hpp"

namespace dusklight::shell {

class Application;

// A facility: a named piece of the shell with start-up work, started in registration order.
struct Facility {
  std::string name;
  std::function<std::expected<void, std::string>(Application&)> start;
};

using SetupRoutine = std::function<std::expected<void, std::string>(Application&)>;

// Asks the event loop to end, from any thread, for as long as anyone holds it: once the
// application is gone it answers true without doing anything, as the process is ending anyway.
class ExitHandle {
 public:
  explicit ExitHandle(platform::EventLoop* loop) : loop_(loop) {}
  bool request_exit(int status);
  void detach();

 private:
  std::mutex mutex_;
  platform::EventLoop* loop_;
};

class Application {
 public:
  Application(const config::AppConfig& config, platform::EventLoop& loop);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  [[nodiscard]] const config::AppConfig& config() const { return config_; }
  platform::EventLoop& loop() { return loop_; }
  EventBus& events() { return events_; }
  // The shell's own runtime for asynchronous commands, started when first needed.
  AsyncRuntime& runtime();

  // Windows in creation order; UI thread only.
  platform::Window* get_window(std::string_view label);
  platform::Window* first_window();
  std::vector<platform::Window*> windows();

  // A request to close `window`: a page that listens to the close request is asked and decides;
  // a window whose page does not listen is destroyed. UI thread.
  void request_close(platform::Window& window);
  // Destroys the window after the current event; when the last window is gone the loop ends with
  // status 0. UI thread.
  void destroy_window(std::string_view label);

  // The page's life inside its window, which stays. Ending it forgets what it listened to; a page
  // loaded again starts from nothing. UI thread.
  void end_page(platform::Window& window);
  std::expected<void, std::string> load_page(platform::Window& window);
  // What the program hears of its pages beside their messages: a window that came up or went
  // from the screen, and a page whose engine ended unasked (already forgotten). UI thread.
  struct PageWatch {
    std::function<void(platform::Window&, bool visible)> on_visibility_changed;
    std::function<void(platform::Window&, const std::string& why)> on_page_lost;
  };
  void watch_pages(PageWatch watch) { page_watch_ = std::move(watch); }
  // Runs `task` when the desktop session ends, once, as the last chance to keep what must outlive
  // the process. UI thread.
  void when_session_ends(std::function<void()> task) { at_session_end_.push_back(std::move(task)); }

  // A script placed in every page the shell loads from now on, after the bridge.
  void add_page_script(std::string script) { page_scripts_.push_back(std::move(script)); }

  // Asks the event loop to end with `status`. Callable from any thread.
  bool request_exit(int status);
  // For work that may outlive the application, such as a delayed exit.
  std::shared_ptr<ExitHandle> exit_handle() { return exit_handle_; }

  // The OS facts placed in every page; set by the OS-information facility.
  void set_os_info(platform::OsInfo info) { os_info_ = std::move(info); }

  // Registered state, one object per type.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    state_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  T* try_state() {
    const auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  T& state();

  void add_command(Command command);
  void add_operation(std::string name, Operation operation);
  // Decides whether a facility operation may run for this caller. Until one is set, only pages of
  // the embedded origin reach the operations.
  void set_authorizer(Authorizer authorizer);

  // Routes one page message and answers it through `reply`. UI thread.
  void dispatch(platform::Window& window, std::string_view message, const std::string& page_url, platform::Reply reply);

  // Creates the configuration's windows. UI thread.
  std::expected<void, std::string> create_windows();

  // Runs `task` once the application is ready (its windows exist and the setup routine has run),
  // or at once when it already is. UI thread.
  void when_ready(std::function<void()> task);
  // The application is ready: what waited for it runs now, in the order it was handed in. UI thread.
  void set_ready();

 private:
  [[noreturn]] static void missing_state(const char* type);
  CallContext context_for(const platform::Window& window, const std::string& page_url) const;
  platform::WebviewHooks hooks_for_page();
  [[nodiscard]] std::string page_script() const;

  const config::AppConfig& config_;
  platform::EventLoop& loop_;
  std::shared_ptr<ExitHandle> exit_handle_;
  EventBus events_;
  // Before the windows and the state: a window that goes may still tell of it, and the state that
  // set it may clear it as it goes.
  PageWatch page_watch_;
  std::unique_ptr<AsyncRuntime> runtime_;
  std::vector<std::unique_ptr<platform::Window>> windows_;
  platform::OsInfo os_info_;
  std::vector<std::string> page_scripts_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  std::map<std::string, std::shared_ptr<const Command>, std::less<>> commands_;
  std::map<std::string, Operation, std::less<>> operations_;
  Authorizer authorizer_;
  bool ready_ = false;
  std::vector<std::function<void()>> waiting_for_ready_;
  std::vector<std::function<void()>> at_session_end_;
};

template <class T>
T& Application::state() {
  if (T* found = try_state<T>()) return *found;
  missing_state(typeid(T).name());
}

class Builder {
 public:
  Builder& facility(Facility facility);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_.push_back([state](Application& app) { app.manage(state); });
    return *this;
  }
  Builder& commands(std::vector<Command> commands);
  Builder& setup(SetupRoutine routine);
  // The check of every facility call against the page's grants.
  Builder& authorizer(Authorizer authorizer);

  // Starts the facilities in order, then runs the event loop: when it is ready, the configured
  // windows are created, the setup routine runs and the application is ready. Returns the exit
  // status, or the error that kept the application from running.
  std::expected<int, std::string> run(const config::AppConfig& config, platform::EventLoop& loop);

  // The same, up to and including the setup routine, without running the loop: for tests.
  std::expected<std::unique_ptr<Application>, std::string> build(const config::AppConfig& config,
                                                                 platform::EventLoop& loop);

 private:
  std::vector<Facility> facilities_;
  std::vector<std::function<void(Application&)>> states_;
  std::vector<Command> commands_;
  SetupRoutine setup_;
  Authorizer authorizer_;
};

}  // namespace dusklight::shell
