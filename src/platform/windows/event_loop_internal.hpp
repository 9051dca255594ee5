#pragma once
// The classes behind make_event_loop_with, shared by the three files that implement them:
// event_loop.cpp (the loop: its task queue, timers and message loop, and the WebView2 environment
// the windows share), window.cpp (the Win32 window) and webview.cpp (the WebView2 webview inside
// it, one life per page). Nothing else includes this header.

// windows.h comes before the SDK header, which builds on it.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "platform/event_loop.hpp"
#include "platform/windows/webview2.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform::windows_backend {

inline constexpr const wchar_t* window_class = L"DusklightWindow";
inline constexpr const wchar_t* task_class = L"DusklightTasks";
inline constexpr UINT run_tasks_message = WM_APP + 1;

// Work handed to the UI thread from any thread: queued here, run when the loop's task window
// hears about it.
class TaskQueue {
 public:
  explicit TaskQueue(HWND window) : window_(window) {}
  void post(std::function<void()> task);
  void run_all();

 private:
  HWND window_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// The loop's one-shot timers, as Win32 timers of its task window. A Win32 timer waits at most
// USER_TIMER_MAXIMUM (about 24.8 days); a longer delay is served in periods of that length. UI
// thread only.
class TimerTable {
 public:
  explicit TimerTable(HWND window) : window_(window) {}
  ~TimerTable();
  TimerTable(const TimerTable&) = delete;
  TimerTable& operator=(const TimerTable&) = delete;

  // The timer's id, or 0 when the system has no timer left to give.
  UINT_PTR start(std::chrono::milliseconds delay, std::function<void()> task);
  void cancel(UINT_PTR id);
  // WM_TIMER for `id`: the next period, or the task.
  void fire(UINT_PTR id);

 private:
  struct Waiting {
    // What is left of the delay once the period now running is over.
    std::chrono::milliseconds left;
    std::function<void()> task;
  };
  // Sets the next period of `id`, the whole of `left` or as much of it as one Win32 timer takes.
  bool arm(UINT_PTR id, Waiting& waiting, std::chrono::milliseconds left);

  HWND window_;
  UINT_PTR next_id_ = 1;
  std::map<UINT_PTR, Waiting> waiting_;
};

// Registers the class of the windows below (window.cpp).
std::expected<void, std::string> register_page_window_class();

class WinEventLoop;

// The window with its webview. The window lives as long as the object; the page's webview comes
// and goes within it (end_page, load_page, or the loss of a runtime process).
class WebviewWindow final : public Window {
 public:
  WebviewWindow(WinEventLoop& loop, const config::WindowConfig& config, WebviewHooks hooks, std::string origin);
  ~WebviewWindow() override;
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;

  [[nodiscard]] bool created() const { return static_cast<bool>(window_); }

  // --- the Win32 window (window.cpp)
  [[nodiscard]] const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  [[nodiscard]] bool is_visible() const override { return IsWindowVisible(window_.get()) != FALSE; }
  std::expected<void, std::string> set_always_on_top(bool on) override;
  std::expected<void, std::string> set_shadow(bool on) override;
  std::expected<void, std::string> set_effects(const std::vector<std::string>& effects) override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  void set_activation(const Activation& activation) override { activation_ = activation; }
  std::expected<void, std::string> minimize() override;
  std::expected<void, std::string> set_maximized(bool on) override;
  std::expected<void, std::string> set_fullscreen(bool on) override;
  std::expected<void, std::string> set_decorations(bool on) override;
  std::expected<void, std::string> set_title(const std::string& title) override;
  [[nodiscard]] std::string title() const override;
  [[nodiscard]] bool flag(WindowFlag flag) const override;
  [[nodiscard]] WindowGeometry geometry() const override;
  [[nodiscard]] std::vector<ScreenArea> work_areas() const override;
  std::expected<void, std::string> set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                std::uint32_t height) override;
  std::expected<void, std::string> start_dragging() override;
  // A message of the window, which is `window` already while CreateWindowExW has not returned.
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // --- the page's webview (webview.cpp)
  std::expected<void, std::string> set_webview_visible(bool on) override;
  void evaluate_script(std::string script) override;
  void end_page() override;
  std::expected<void, std::string> load_page() override;
  [[nodiscard]] bool has_page() const override { return has_page_; }
  // The environment the window waited for is there (`environment_life` tells it from the ones
  // before and after it), or could not be started.
  void attach(Com<ICoreWebView2Environment> environment, std::uint64_t environment_life);
  void environment_failed(const std::string& why);

 private:
  // One life of the page: the objects of the webview that shows it.
  struct Page {
    Com<ICoreWebView2Environment> environment;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> webview;
  };

  // window.cpp
  [[nodiscard]] double scale() const { return GetDpiForWindow(window_.get()) / 96.0; }
  [[nodiscard]] int to_pixels(double dips) const;
  // The window's outer rectangle around a client area of this many pixels, at `dpi`.
  [[nodiscard]] RECT outer_for(int width, int height, UINT dpi) const;
  // How wide the strips along the edges of a frameless, resizable window are that size it, in
  // pixels: 0 for any other window, and when maximized or full screen.
  [[nodiscard]] int resize_border() const;
  // WM_NCHITTEST of a frameless window: a resize border or the client area.
  LRESULT hit_test(HWND window, LPARAM at) const;
  // Tells on_visibility_changed of a change, once.
  void set_shown(bool shown);
  // A window in its normal state that no work area shows enough of goes onto the nearest one,
  // inside its edges (centred when larger).
  void bring_onto_screen();

  // webview.cpp
  // The webview follows its window onto the screen and off it.
  void follow_window(bool shown);
  void set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level);
  void fit_webview();
  void focus_webview();
  void parent_moved();
  void run_when_ready(std::function<void(ICoreWebView2&)> task);
  void answer(std::uint64_t id, const std::expected<std::string, std::string>& result);
  void on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void configure(ICoreWebView2& webview);
  // The bridge script of this life is in place (or could not be added): the page is navigated to.
  void on_script_added(HRESULT result);
  void on_process_failed(std::uint64_t life, std::uint64_t environment_life, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Ends the current life of the page and hands over its objects, still to be closed.
  Page take_page();
  static void close_page(Page& page);
  void close_lost_pages();
  // The page went without being asked: its objects are closed and the shell is told, both on the
  // UI thread after the runtime's callback that said so has returned.
  void lose_page(std::string why);

  WinEventLoop& loop_;
  std::string label_;
  std::string origin_;
  WebviewHooks hooks_;
  UniqueWindow window_;
  config::WindowConfig config_;
  bool transparent_ = false;
  bool focus_ = true;
  // What on_visibility_changed was last told.
  bool shown_ = false;
  std::optional<Activation> activation_;
  std::optional<WINDOWPLACEMENT> before_fullscreen_;
  // While set_geometry places the window: the DPI of the monitor it goes to, which its size and
  // limits are for. 0 otherwise.
  UINT placing_dpi_ = 0;

  // The page: asked for (at creation or by load_page) and not ended or lost since. Its webview
  // may still be on its way.
  bool has_page_ = true;
  // Counts the page's lives: what a runtime callback says of an earlier one is old news.
  std::uint64_t life_ = 1;
  // Which of the loop's environments the page's webview comes from.
  std::uint64_t environment_life_ = 0;
  Page page_;
  // Pages lost in a runtime callback, closed once it has returned.
  std::vector<Page> lost_;
  // Work for the webview from before it was ready.
  std::vector<std::function<void(ICoreWebView2&)>> waiting_;
  // Replies of calls from before the current page, and scripts queued for it (events to listeners
  // it registered): they go nowhere. Read from any thread by evaluate_script.
  std::atomic<std::uint64_t> page_generation_ = 0;
  // Work posted for this window finds it gone once this is reset.
  std::shared_ptr<WebviewWindow*> self_ = std::make_shared<WebviewWindow*>(this);
};

class WinEventLoop final : public EventLoop {
 public:
  WinEventLoop(const config::AppConfig& config, WebView2Loader loader, ErrorLog log_error, UniqueWindow task_window);
  ~WinEventLoop() override;
  WinEventLoop(const WinEventLoop&) = delete;
  WinEventLoop& operator=(const WinEventLoop&) = delete;

  std::expected<std::unique_ptr<Window>, std::string> create_window(const config::WindowConfig& window,
                                                                    WebviewHooks hooks) override;
  int run(std::function<void()> on_ready) override;
  bool request_exit(int status) override;
  void post(std::function<void()> task) override { tasks_.post(std::move(task)); }
  std::unique_ptr<Timer> start_timer(std::chrono::milliseconds delay, std::function<void()> task) override;
  void watch_colour_scheme(std::function<void(bool dark)> on_change) override {
    colour_scheme_watch_ = std::move(on_change);
  }

  // A window heard the colour mode's announcement: each change of the applications' mode is told.
  void colour_mode_announced();
  // The task window's messages.
  LRESULT handle_task_message(UINT message, WPARAM wparam, LPARAM lparam);

  // --- the environment, for the windows' pages
  // Hands `window` the environment now, or once it has started. An error when it cannot start.
  std::expected<void, std::string> request_environment(WebviewWindow& window);
  // The window no longer waits for the environment.
  void stop_waiting(WebviewWindow* window) { std::erase(waiting_windows_, window); }
  // The browser process of environment `life` is gone: a page needs a new environment.
  void environment_lost(std::uint64_t life);
  // Lets the environment go when no window has a page any more, so that the runtime's processes
  // end. UI thread, outside the runtime's callbacks.
  void release_unused_environment();
  void forget(WebviewWindow* window);
  // An environment or a webview could not start. Before any webview of this process came up, the
  // runtime is there but cannot run: the user is told as of a missing runtime, once, and the loop
  // ends with a failure status; the answer is true. Once one has come up, it is a page lost, for
  // the caller to tell; the answer is false.
  bool runtime_cannot_start(const std::string& why);
  void webview_started() { webview_started_ = true; }

 private:
  std::expected<void, std::string> start_environment();
  void on_environment(HRESULT result, ICoreWebView2Environment* environment);

  const config::AppConfig& config_;
  WebView2Loader loader_;
  ErrorLog log_error_;
  UniqueWindow task_window_;
  TaskQueue tasks_;
  std::shared_ptr<TimerTable> timers_;
  std::atomic<int> exit_status_ = 0;
  // A start asked of the runtime and not answered yet.
  bool environment_starting_ = false;
  // An environment was asked for before: the next one searches for the runtime again.
  bool started_once_ = false;
  Com<ICoreWebView2Environment> environment_;
  // Counts the environments: a page knows which one its webview came from.
  std::uint64_t environment_life_ = 0;
  bool webview_started_ = false;
  bool stopping_ = false;
  std::vector<WebviewWindow*> windows_;
  std::vector<WebviewWindow*> waiting_windows_;
  std::function<void(bool dark)> colour_scheme_watch_;
  std::optional<bool> told_dark_;
  // A runtime callback that comes after the loop has gone finds this reset.
  std::shared_ptr<WinEventLoop*> self_ = std::make_shared<WinEventLoop*>(this);
};

}  // namespace dusklight::platform::windows_backend
