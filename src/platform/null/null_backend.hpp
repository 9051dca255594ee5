#pragma once
// A complete in-memory platform: a registry-like colour-mode store, a window that records what is
// done to it and an event loop that runs posted work on the thread that runs it. The host's unit
// tests run the real program and shell code on it, with no display.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/colour_mode.hpp"
#include "platform/event_loop.hpp"
#include "platform/system.hpp"

namespace dusklight::platform::null_backend {

// The colour-mode values, shared by every store of the process, as the registry is.
struct ColourRegistry {
  std::mutex mutex;
  bool key_exists = true;                       // false: opening fails with error code 2
  std::map<std::string, std::uint32_t> values;  // written values
  std::vector<std::string> writes;              // value names in the order they were written
  int broadcasts = 0;
  // Runs at the start of every write, outside the lock: a test holds a write here.
  std::function<void()> before_write;
  void reset();
};
ColourRegistry& colour_registry();

class NullWindow final : public Window {
 public:
  NullWindow(const config::WindowConfig& config, WebviewHooks hooks);

  [[nodiscard]] const std::string& label() const override { return config_.label; }
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  [[nodiscard]] bool is_visible() const override { return visible_; }
  std::expected<void, std::string> set_always_on_top(bool on) override;
  std::expected<void, std::string> set_shadow(bool on) override;
  std::expected<void, std::string> set_effects(const std::vector<std::string>& effects) override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  void set_activation(const Activation& given) override { activation = given; }
  std::expected<void, std::string> minimize() override;
  std::expected<void, std::string> set_maximized(bool on) override;
  std::expected<void, std::string> set_fullscreen(bool on) override;
  std::expected<void, std::string> set_decorations(bool on) override;
  std::expected<void, std::string> set_title(const std::string& title) override;
  [[nodiscard]] std::string title() const override;
  [[nodiscard]] bool flag(WindowFlag flag) const override;
  [[nodiscard]] WindowGeometry geometry() const override;
  [[nodiscard]] std::vector<ScreenArea> work_areas() const override { return screen; }
  std::expected<void, std::string> set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                std::uint32_t height) override;
  std::expected<void, std::string> start_dragging() override;
  std::expected<void, std::string> set_webview_visible(bool on) override;
  bool announce(const std::string& text) override;
  void evaluate_script(std::string script) override;
  void end_page() override;
  std::expected<void, std::string> load_page() override;
  [[nodiscard]] bool has_page() const override { return has_page_; }

  // Plays an engine that ends unasked: the page is gone and the window says so.
  void lose_page(const std::string& why);

  // What the window went through, for tests.
  [[nodiscard]] const config::WindowConfig& config() const { return config_; }
  WebviewHooks& hooks() { return hooks_; }
  std::vector<std::string> steps() const;
  std::vector<std::string> scripts() const;
  bool always_on_top = false;
  bool shadow = false;
  bool minimized = false;
  bool focused = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = false;
  bool webview_visible = true;
  // The user's action given for the last request to bring the window forward, if any.
  std::optional<Activation> activation;
  std::string window_title;
  // Where the window is; a test clears position_known to play a desktop that places windows itself.
  WindowGeometry placement;
  // The monitors' work areas the window reports; none unless a test sets them.
  std::vector<ScreenArea> screen;
  std::vector<std::string> effects;
  // What the window said to assistive technology, in order.
  std::vector<std::string> announced;
  // Makes the named operation ("show", "hide", ...) fail with this error.
  std::map<std::string, std::string> failures;

 private:
  std::expected<void, std::string> step(const std::string& name);

  void set_visible(bool visible);

  config::WindowConfig config_;
  WebviewHooks hooks_;
  bool visible_;
  bool has_page_ = true;
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
  std::vector<std::string> scripts_;
};

class NullEventLoop final : public EventLoop {
 public:
  std::expected<std::unique_ptr<Window>, std::string> create_window(const config::WindowConfig& window,
                                                                    WebviewHooks hooks) override;
  // Runs on_ready, then posted tasks, until request_exit.
  int run(std::function<void()> on_ready) override;
  bool request_exit(int status) override;
  void post(std::function<void()> task) override;
  // Timers wait for a test to move the loop's clock on with advance().
  std::unique_ptr<Timer> start_timer(std::chrono::milliseconds delay, std::function<void()> task) override;
  // Moves the loop's clock on by `by`, running each timer that falls due, in the order they do,
  // and the posted tasks after each. Returns how many timers ran.
  std::size_t advance(std::chrono::milliseconds by);
  // The timers waiting, for a test to see what the program expects next.
  [[nodiscard]] std::vector<std::chrono::milliseconds> timers_due() const;
  void watch_colour_scheme(std::function<void(bool dark)> on_change) override {
    colour_scheme_watch = std::move(on_change);
  }
  // The watch the application set, for a test to play the desktop's change.
  std::function<void(bool dark)> colour_scheme_watch;

  // Runs the posted tasks that are waiting, on the calling thread; for tests that do not run().
  std::size_t drain();
  // The status a request_exit asked for, if any.
  std::optional<int> exit_requested();
  std::vector<NullWindow*> windows;

 private:
  struct PendingTimer {
    std::chrono::milliseconds due;
    std::uint64_t id;
    std::function<void()> task;
  };
  class NullTimer;

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_status_;
  std::chrono::milliseconds now_{0};
  std::uint64_t next_timer_ = 1;
  std::vector<PendingTimer> timers_;
};

// The folders the null platform reports live under this root (a temporary folder by default).
void set_folder_root(std::filesystem::path root);

}  // namespace dusklight::platform::null_backend
