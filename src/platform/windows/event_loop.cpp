// The Win32 event loop: the task queue other threads hand work to, one-shot timers, the message
// loop, and the WebView2 environment the windows' webviews are made from. The environment lives
// while some window has a page: ending the last page lets it go, and with it the runtime's
// browser and renderer processes; the next page starts a new one.

#include "platform/event_loop.hpp"

// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/system.hpp"
#include "platform/windows/colour_mode.hpp"
#include "platform/windows/event_loop.hpp"
#include "platform/windows/event_loop_internal.hpp"
#include "platform/windows/webview2_options.hpp"

namespace dusklight::platform {

namespace windows_backend {

namespace {

// Runs work of the program's from a window procedure, which no exception may cross: a task that
// throws costs itself, said on stderr, and the others still run.
void run_guarded(const char* what, const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
}

// The webview's folder of web storage and caches: a fixed one, so the page's settings outlive
// every version of the program.
std::expected<std::filesystem::path, std::string> user_data_folder(const std::string& identifier) {
  auto local = local_data_folder();
  if (!local) return std::unexpected(local.error());
  return *local / identifier / "webview";
}

// The handle of a timer started on the loop. The table goes with the loop; a handle dropped after
// that has nothing left to cancel.
class LoopTimer final : public Timer {
 public:
  LoopTimer(std::weak_ptr<TimerTable> table, UINT_PTR id) : table_(std::move(table)), id_(id) {}
  ~LoopTimer() override {
    if (const auto table = table_.lock()) table->cancel(id_);
  }
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

 private:
  std::weak_ptr<TimerTable> table_;
  UINT_PTR id_;
};

LRESULT CALLBACK task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (auto* loop = reinterpret_cast<WinEventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return loop->handle_task_message(message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The message-only window the loop's tasks and timers arrive at.
std::expected<UniqueWindow, std::string> make_task_window() {
  if (auto registered = register_window_class(task_class, task_procedure); !registered) {
    return std::unexpected(registered.error());
  }
  UniqueWindow window(
      CreateWindowExW(0, task_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr));
  if (!window) return std::unexpected("cannot create the task window: " + last_error_text());
  return window;
}

}  // namespace

void TaskQueue::post(std::function<void()> task) {
  {
    const std::scoped_lock lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  PostMessageW(window_, run_tasks_message, 0, 0);
}

void TaskQueue::run_all() {
  std::deque<std::function<void()>> tasks;
  {
    const std::scoped_lock lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) run_guarded("a task on the UI thread", task);
}

TimerTable::~TimerTable() {
  for (const auto& entry : waiting_) KillTimer(window_, entry.first);
}

bool TimerTable::arm(UINT_PTR id, Waiting& waiting, std::chrono::milliseconds left) {
  const auto period = std::clamp<std::chrono::milliseconds::rep>(left.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  waiting.left = std::max(left - std::chrono::milliseconds{period}, std::chrono::milliseconds{0});
  // Setting a timer again under its id replaces the period that ran.
  return SetTimer(window_, id, static_cast<UINT>(period), nullptr) != 0;
}

UINT_PTR TimerTable::start(std::chrono::milliseconds delay, std::function<void()> task) {
  // Ids are never used twice, so a WM_TIMER of a timer cancelled meanwhile finds nothing.
  const UINT_PTR id = next_id_++;
  auto& waiting = waiting_[id];
  waiting.task = std::move(task);
  if (!arm(id, waiting, delay)) {
    std::fprintf(stderr, "cannot start a timer: %s\n", last_error_text().c_str());
    waiting_.erase(id);
    return 0;
  }
  return id;
}

void TimerTable::cancel(UINT_PTR id) {
  if (waiting_.erase(id) > 0) KillTimer(window_, id);
}

void TimerTable::fire(UINT_PTR id) {
  const auto found = waiting_.find(id);
  if (found == waiting_.end()) {
    KillTimer(window_, id);
    return;
  }
  if (found->second.left > std::chrono::milliseconds{0}) {
    if (arm(id, found->second, found->second.left)) return;
    std::fprintf(stderr, "cannot set a timer's next period: %s\n", last_error_text().c_str());
  }
  KillTimer(window_, id);
  // Out of the table before it runs: the task may start timers, or drop its own handle.
  const std::function<void()> task = std::move(found->second.task);
  waiting_.erase(found);
  run_guarded("a timer's task", task);
}

WinEventLoop::WinEventLoop(const config::AppConfig& config, WebView2Loader loader, ErrorLog log_error,
                           UniqueWindow task_window)
    : config_(config),
      loader_(std::move(loader)),
      log_error_(std::move(log_error)),
      task_window_(std::move(task_window)),
      tasks_(task_window_.get()),
      timers_(std::make_shared<TimerTable>(task_window_.get())) {
  SetWindowLongPtrW(task_window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

WinEventLoop::~WinEventLoop() {
  self_.reset();
  timers_.reset();
  // Messages still on their way to the task window find no loop.
  SetWindowLongPtrW(task_window_.get(), GWLP_USERDATA, 0);
}

LRESULT WinEventLoop::handle_task_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case run_tasks_message:
      tasks_.run_all();
      return 0;
    case WM_TIMER:
      if (timers_) timers_->fire(static_cast<UINT_PTR>(wparam));
      return 0;
    default:
      return DefWindowProcW(task_window_.get(), message, wparam, lparam);
  }
}

int WinEventLoop::run(std::function<void()> on_ready) {
  post(std::move(on_ready));
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return exit_status_;
}

bool WinEventLoop::request_exit(int status) {
  exit_status_ = status;
  post([] { PostQuitMessage(0); });
  return true;
}

std::unique_ptr<Timer> WinEventLoop::start_timer(std::chrono::milliseconds delay, std::function<void()> task) {
  return std::make_unique<LoopTimer>(timers_, timers_->start(delay, std::move(task)));
}

void WinEventLoop::colour_mode_announced() {
  const auto dark = apps_mode_is_dark();
  if (!dark || dark == told_dark_) return;
  told_dark_ = dark;
  // Called from the window procedure, which no exception may cross.
  run_guarded("telling of the colour scheme", [&] {
    if (colour_scheme_watch_) colour_scheme_watch_(*dark);
  });
}

std::expected<void, std::string> WinEventLoop::start_environment() {
  auto folder = user_data_folder(config_.identity.identifier);
  if (!folder) return std::unexpected(folder.error());
  const auto options = make_environment_options(widen(config_.page_scheme));
  using Created =
      Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
  auto created = Created::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                               [weak = std::weak_ptr(self_)](HRESULT result, ICoreWebView2Environment* environment) {
                                 run_guarded("starting the webview environment", [&] {
                                   if (const auto self = weak.lock()) (*self)->on_environment(result, environment);
                                 });
                                 return S_OK;
                               });
  // The runtime found at start serves the first environment; each later one is looked for again,
  // for the updater may have replaced it meanwhile.
  if (std::exchange(started_once_, true)) loader_ = loader_.next();
  // A runtime may answer before the call returns.
  environment_starting_ = true;
  const HRESULT started = loader_.create_environment(folder->wstring().c_str(), options.get(), created.get());
  if (FAILED(started)) {
    environment_starting_ = false;
    return std::unexpected("the webview environment could not start: " + hresult_text(started));
  }
  return {};
}

void WinEventLoop::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  environment_starting_ = false;
  const auto waiting = std::exchange(waiting_windows_, {});
  if (FAILED(result) || environment == nullptr) {
    const std::string why =
        "the webview environment could not start: " + hresult_text(FAILED(result) ? result : E_POINTER);
    std::fprintf(stderr, "%s\n", why.c_str());
    if (runtime_cannot_start(why)) return;
    for (auto* window : waiting) window->environment_failed(why);
    return;
  }
  environment_ = Com<ICoreWebView2Environment>::share(environment);
  ++environment_life_;
  // An update installed while the program runs: this environment's browser stays on the version
  // it started with, which lacks the update's fixes. The next environment, made when the page has
  // slept (the window hidden and the page idle), searches again and starts the new version.
  using NewVersion = Handler<ICoreWebView2NewBrowserVersionAvailableEventHandler, ICoreWebView2Environment*, IUnknown*>;
  EventRegistrationToken token{};
  environment_->add_NewBrowserVersionAvailable(
      NewVersion::make(IID_ICoreWebView2NewBrowserVersionAvailableEventHandler,
                       [](ICoreWebView2Environment*, IUnknown*) {
                         std::fprintf(stderr, "a newer WebView2 Runtime is installed; the next page starts on it\n");
                         return S_OK;
                       })
          .get(),
      &token);
  for (auto* window : waiting) window->attach(environment_, environment_life_);
  // Every page that asked for it may have ended while it started: then it goes again, though not
  // from inside the runtime's own callback.
  if (waiting.empty()) {
    post([weak = std::weak_ptr(self_)] {
      if (const auto self = weak.lock()) (*self)->release_unused_environment();
    });
  }
}

std::expected<void, std::string> WinEventLoop::request_environment(WebviewWindow& window) {
  if (environment_) {
    window.attach(environment_, environment_life_);
    return {};
  }
  waiting_windows_.push_back(&window);
  if (environment_starting_) return {};
  auto started = start_environment();
  if (!started) stop_waiting(&window);
  return started;
}

void WinEventLoop::environment_lost(std::uint64_t life) {
  if (life != environment_life_ || !environment_) return;
  // Let go of once the runtime's callback that said so has returned.
  post([gone = std::exchange(environment_, nullptr)] {});
}

void WinEventLoop::release_unused_environment() {
  if (std::ranges::none_of(windows_, [](const WebviewWindow* window) { return window->has_page(); })) {
    environment_ = nullptr;
  }
}

bool WinEventLoop::runtime_cannot_start(const std::string& why) {
  if (webview_started_) return false;
  if (std::exchange(stopping_, true)) return true;
  // Not from inside the runtime's callback, which may have called from inside create_window.
  post([weak = std::weak_ptr(self_), why] {
    const auto self = weak.lock();
    if (!self) return;
    report_failed_runtime(why, (*self)->log_error_);
    std::fprintf(stderr, "error while running dusklight application: %s\n", why.c_str());
    (*self)->request_exit(1);
  });
  return true;
}

void WinEventLoop::forget(WebviewWindow* window) {
  std::erase(windows_, window);
  stop_waiting(window);
}

std::expected<std::unique_ptr<Window>, std::string> WinEventLoop::create_window(const config::WindowConfig& window,
                                                                                WebviewHooks hooks) {
  // Without the runtime there is no page to show: the user is told so, not left with a tray icon
  // that opens nothing.
  if (auto runtime = loader_.runtime_version(); !runtime) {
    report_missing_runtime(runtime.error(), log_error_);
    return std::unexpected(runtime.error());
  }
  // Shown only once its webview is on its way: a window whose webview cannot start is not shown
  // at all.
  auto created = std::make_unique<WebviewWindow>(*this, window, std::move(hooks), config_.page_origin());
  if (!created->created()) return std::unexpected("cannot create the window: " + last_error_text());
  windows_.push_back(created.get());
  if (auto requested = request_environment(*created); !requested) {
    report_failed_runtime(requested.error(), log_error_);
    return std::unexpected(requested.error());
  }
  if (window.visible) created->show();
  return created;
}

std::expected<std::unique_ptr<EventLoop>, std::string> make_event_loop_with(const config::AppConfig& config,
                                                                            WebView2Loader loader, ErrorLog log_error) {
  // The webview's COM objects live on this thread, a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) return std::unexpected("cannot start COM: " + hresult_text(com));
  if (auto registered = register_page_window_class(); !registered) return std::unexpected(registered.error());
  auto task_window = make_task_window();
  if (!task_window) return std::unexpected(task_window.error());
  return std::make_unique<WinEventLoop>(config, std::move(loader), std::move(log_error), std::move(*task_window));
}

}  // namespace windows_backend

std::expected<std::unique_ptr<EventLoop>, std::string> make_event_loop(const config::AppConfig& config,
                                                                       const ErrorLog& log_error) {
  return windows_backend::make_event_loop_with(
      config, windows_backend::WebView2Loader::searching(&windows_backend::WebView2Loader::find), log_error);
}

}  // namespace dusklight::platform
