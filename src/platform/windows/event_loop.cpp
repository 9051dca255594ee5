// The Win32 event loop and the `main` window with its WebView2 webview.

#include "platform/event_loop.hpp"

// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <dwmapi.h>

#include <cmath>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/system.hpp"
#include "platform/windows/colour_mode.hpp"
#include "platform/windows/event_loop.hpp"
#include "platform/windows/os_version.hpp"
#include "platform/windows/webview2.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/webview2_options.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/window_effects.hpp"

namespace dusklight::platform {

namespace {

using windows_backend::Com;
using windows_backend::Handler;
using windows_backend::narrow;
using windows_backend::widen;

constexpr const wchar_t* window_class = L"DusklightWindow";
constexpr const wchar_t* task_class = L"DusklightTasks";
constexpr UINT run_tasks_message = WM_APP + 1;

// Work handed to the UI thread from any thread: queued here, run when the loop's task window
// hears about it.
class TaskQueue {
 public:
  explicit TaskQueue(HWND window) : window_(window) {}
  void post(std::function<void()> task) {
    {
      const std::scoped_lock lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    PostMessageW(window_, run_tasks_message, 0, 0);
  }
  void run_all() {
    std::deque<std::function<void()>> tasks;
    {
      const std::scoped_lock lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  HWND window_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// The webview's folder of web storage and caches: a fixed one, so the page's settings outlive
// every version of the program.
std::expected<std::filesystem::path, std::string> user_data_folder(const std::string& identifier) {
  auto local = local_data_folder();
  if (!local) return std::unexpected(local.error());
  return *local / identifier / "webview";
}

class WinEventLoop;

class WebviewWindow final : public Window {
 public:
  WebviewWindow(WinEventLoop& loop, const config::WindowConfig& config, WebviewHooks hooks, std::string origin);
  ~WebviewWindow() override;
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;

  [[nodiscard]] bool created() const { return static_cast<bool>(window_); }
  void attach(Com<ICoreWebView2Environment> environment);

  [[nodiscard]] const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override {
    // The page comes up with the window, drawn whether or not the window gets the focus.
    if (controller_) controller_->put_IsVisible(TRUE);
    set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
    ShowWindow(window_.get(), focus_ || activation_ ? SW_SHOW : SW_SHOWNA);
    activation_.reset();
    return {};
  }
  std::expected<void, std::string> hide() override {
    ShowWindow(window_.get(), SW_HIDE);
    set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
    return {};
  }
  [[nodiscard]] bool is_visible() const override { return IsWindowVisible(window_.get()) != FALSE; }
  std::expected<void, std::string> set_always_on_top(bool on) override {
    SetWindowPos(window_.get(), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return {};
  }
  std::expected<void, std::string> set_shadow(bool on) override {
    // A frameless window gets the system's shadow from a one-pixel frame the DWM draws into.
    const MARGINS margins{on ? 1 : 0, on ? 1 : 0, on ? 1 : 0, on ? 1 : 0};
    if (transparent_) return {};
    const HRESULT result = DwmExtendFrameIntoClientArea(window_.get(), &margins);
    if (FAILED(result)) return std::unexpected(windows_backend::hresult_text(result));
    return {};
  }
  std::expected<void, std::string> set_effects(const std::vector<std::string>& effects) override {
    return windows_backend::apply_window_effects(window_.get(), effects, windows_backend::os_version().build,
                                                 windows_backend::system_dwm_calls());
  }
  std::expected<void, std::string> unminimize() override {
    if (IsIconic(window_.get()) != FALSE) ShowWindow(window_.get(), SW_RESTORE);
    return {};
  }
  std::expected<void, std::string> set_focus() override {
    SetForegroundWindow(window_.get());
    SetFocus(window_.get());
    activation_.reset();
    return {};
  }
  void set_activation(const Activation& activation) override { activation_ = activation; }
  std::expected<void, std::string> minimize() override {
    ShowWindow(window_.get(), SW_MINIMIZE);
    return {};
  }
  std::expected<void, std::string> set_maximized(bool on) override {
    ShowWindow(window_.get(), on ? SW_MAXIMIZE : SW_RESTORE);
    return {};
  }
  std::expected<void, std::string> set_fullscreen(bool on) override;
  std::expected<void, std::string> set_decorations(bool on) override;
  std::expected<void, std::string> set_title(const std::string& title) override {
    SetWindowTextW(window_.get(), widen(title).c_str());
    return {};
  }
  [[nodiscard]] std::string title() const override {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window_.get())) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window_.get(), text.data(), static_cast<int>(text.size()))));
    return narrow(text);
  }
  [[nodiscard]] bool flag(WindowFlag flag) const override;
  [[nodiscard]] WindowGeometry geometry() const override;
  [[nodiscard]] std::vector<ScreenArea> work_areas() const override;
  std::expected<void, std::string> set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                std::uint32_t height) override;
  std::expected<void, std::string> start_dragging() override {
    // The press under way belongs to the webview's own window: let it go, and let the system move
    // this one as if the caption were held.
    ReleaseCapture();
    SendMessageW(window_.get(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return {};
  }
  std::expected<void, std::string> set_webview_visible(bool on) override {
    if (controller_) controller_->put_IsVisible(on ? TRUE : FALSE);
    return {};
  }
  void evaluate_script(std::string script) override;

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  // Hidden, which is most of the program's life, the webview's processes keep as little memory as
  // they can; the page is not suspended, so its timers keep running. Runtimes older than the
  // interface have no such target and keep what they have.
  void set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
    if (auto target = webview_.query<ICoreWebView2_19>(IID_ICoreWebView2_19)) target->put_MemoryUsageTargetLevel(level);
  }
  [[nodiscard]] double scale() const { return GetDpiForWindow(window_.get()) / 96.0; }
  [[nodiscard]] int to_pixels(double dips) const { return static_cast<int>(std::lround(dips * scale())); }
  void fit_webview();
  void run_when_ready(std::function<void(ICoreWebView2&)> task);
  void answer(std::uint64_t id, const std::expected<std::string, std::string>& result);
  void on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void configure(ICoreWebView2& webview);

  WinEventLoop& loop_;
  std::string label_;
  std::string origin_;
  WebviewHooks hooks_;
  windows_backend::UniqueWindow window_;
  config::WindowConfig config_;
  bool transparent_ = false;
  bool focus_ = true;
  std::optional<Activation> activation_;
  std::optional<WINDOWPLACEMENT> before_fullscreen_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
  // Work for the webview from before it was ready.
  std::vector<std::function<void(ICoreWebView2&)>> waiting_;
  // Replies of calls from before the current page: they go nowhere.
  std::uint64_t page_generation_ = 0;
  // Work posted for this window finds it gone once this is reset.
  std::shared_ptr<WebviewWindow*> self_ = std::make_shared<WebviewWindow*>(this);
};

class WinEventLoop final : public EventLoop {
 public:
  WinEventLoop(const config::AppConfig& config, windows_backend::WebView2Loader loader, ErrorLog log_error,
               HWND task_window)
      : config_(config), loader_(std::move(loader)), log_error_(std::move(log_error)), tasks_(task_window) {}

  std::expected<std::unique_ptr<Window>, std::string> create_window(const config::WindowConfig& window,
                                                                    WebviewHooks hooks) override;
  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return exit_status_;
  }
  bool request_exit(int status) override {
    exit_status_ = status;
    post([] { PostQuitMessage(0); });
    return true;
  }
  void post(std::function<void()> task) override { tasks_.post(std::move(task)); }
  void watch_colour_scheme(std::function<void(bool dark)> on_change) override {
    colour_scheme_watch_ = std::move(on_change);
  }
  // A window heard the colour mode's announcement: each change of the applications' mode is told.
  void colour_mode_announced() {
    const auto dark = windows_backend::apps_mode_is_dark();
    if (!dark || dark == told_dark_) return;
    told_dark_ = dark;
    // Called from the window procedure, which no exception may cross.
    try {
      if (colour_scheme_watch_) colour_scheme_watch_(*dark);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "telling of the colour scheme failed: %s\n", e.what());
    }
  }
  TaskQueue& tasks() { return tasks_; }
  void forget(WebviewWindow* window) { std::erase(waiting_windows_, window); }

 private:
  std::expected<void, std::string> start_environment();

  const config::AppConfig& config_;
  windows_backend::WebView2Loader loader_;
  ErrorLog log_error_;
  TaskQueue tasks_;
  std::atomic<int> exit_status_ = 0;
  bool environment_started_ = false;
  Com<ICoreWebView2Environment> environment_;
  std::vector<WebviewWindow*> waiting_windows_;
  std::function<void(bool dark)> colour_scheme_watch_;
  std::optional<bool> told_dark_;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WebviewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && message != WM_NCCREATE) return self->handle(message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_tasks_message) {
    if (auto* tasks = reinterpret_cast<TaskQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA))) tasks->run_all();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

DWORD style_for(const config::WindowConfig& config) {
  DWORD style = config.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU;
  if (config.decorations && !config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
  if (!config.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  return style | WS_CLIPCHILDREN;
}

WebviewWindow::WebviewWindow(WinEventLoop& loop, const config::WindowConfig& config, WebviewHooks hooks,
                             std::string origin)
    : loop_(loop),
      label_(config.label),
      origin_(std::move(origin)),
      hooks_(std::move(hooks)),
      config_(config),
      transparent_(config.transparent),
      focus_(config.focus) {
  DWORD extended = 0;
  if (config.skip_taskbar) extended |= WS_EX_TOOLWINDOW;
  if (config.always_on_top) extended |= WS_EX_TOPMOST;
  window_.reset(CreateWindowExW(extended, window_class, widen(config.title).c_str(), style_for(config), CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this));
  if (!window_) return;
  const auto width = static_cast<std::uint32_t>(config.inner_size.width);
  const auto height = static_cast<std::uint32_t>(config.inner_size.height);
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const double factor = scale();
  const auto x = static_cast<std::int32_t>((area.left + (area.right - area.left - width * factor) / 2) / factor);
  const auto y = static_cast<std::int32_t>((area.top + (area.bottom - area.top - height * factor) / 2) / factor);
  set_geometry(x, y, width, height);
  if (transparent_) {
    // The whole client area is glass: the material, or nothing, shows where the page is clear.
    const MARGINS everywhere{-1, -1, -1, -1};
    DwmExtendFrameIntoClientArea(window_.get(), &everywhere);
  }
  if (!config.window_effects.effects.empty()) set_effects(config.window_effects.effects);
  if (config.visible) show();
}

std::expected<void, std::string> WebviewWindow::set_fullscreen(bool on) {
  HWND window = window_.get();
  if (on && !before_fullscreen_) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    GetWindowPlacement(window, &placement);
    before_fullscreen_ = placement;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN));
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
  } else if (!on && before_fullscreen_) {
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(style_for(config_) | WS_VISIBLE));
    SetWindowPlacement(window, &*before_fullscreen_);
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    before_fullscreen_.reset();
  }
  return {};
}

std::expected<void, std::string> WebviewWindow::set_decorations(bool on) {
  config_.decorations = on;
  const LONG_PTR visible = IsWindowVisible(window_.get()) != FALSE ? WS_VISIBLE : 0;
  SetWindowLongPtrW(window_.get(), GWL_STYLE, static_cast<LONG_PTR>(style_for(config_)) | visible);
  SetWindowPos(window_.get(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  return {};
}

bool WebviewWindow::flag(WindowFlag flag) const {
  HWND window = window_.get();
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  switch (flag) {
    case WindowFlag::focused:
      return GetForegroundWindow() == window;
    case WindowFlag::minimized:
      return IsIconic(window) != FALSE;
    case WindowFlag::maximized:
      return IsZoomed(window) != FALSE;
    case WindowFlag::fullscreen:
      return before_fullscreen_.has_value();
    case WindowFlag::decorated:
      return config_.decorations;
    case WindowFlag::resizable:
      return config_.resizable;
    case WindowFlag::maximizable:
      return (style & WS_MAXIMIZEBOX) != 0 || (!config_.decorations && config_.maximizable);
    case WindowFlag::minimizable:
      return config_.minimizable;
    case WindowFlag::closable:
      return config_.closable;
    case WindowFlag::enabled:
      return IsWindowEnabled(window) != FALSE;
  }
  return false;
}

std::vector<ScreenArea> WebviewWindow::work_areas() const {
  std::vector<RECT> found;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (GetMonitorInfoW(monitor, &info) != FALSE)
          reinterpret_cast<std::vector<RECT>*>(list)->push_back(info.rcWork);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  const double factor = scale();
  const auto dips = [factor](LONG pixels) { return static_cast<std::int32_t>(pixels / factor); };
  std::vector<ScreenArea> areas;
  areas.reserve(found.size());
  for (const RECT& work : found) {
    areas.push_back({dips(work.left), dips(work.top),
                     static_cast<std::uint32_t>(std::max(0, dips(work.right - work.left))),
                     static_cast<std::uint32_t>(std::max(0, dips(work.bottom - work.top)))});
  }
  return areas;
}

WindowGeometry WebviewWindow::geometry() const {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(window_.get(), &placement);
  RECT outer{};
  GetWindowRect(window_.get(), &outer);
  RECT inner{};
  GetClientRect(window_.get(), &inner);
  const double factor = scale();
  const auto dips = [factor](LONG pixels) { return static_cast<std::int32_t>(pixels / factor); };
  const bool moved_away = IsZoomed(window_.get()) != FALSE || before_fullscreen_.has_value();
  const RECT& restored = placement.rcNormalPosition;
  if (IsIconic(window_.get()) != FALSE) {
    // A minimized window sits at the system's parking spot (-32000, -32000) with no client area:
    // its place and size are the ones it comes back to.
    RECT frame{};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window_.get(), GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window_.get(), GWL_EXSTYLE)));
    const LONG width = (restored.right - restored.left) - (frame.right - frame.left);
    const LONG height = (restored.bottom - restored.top) - (frame.bottom - frame.top);
    return {dips(restored.left),
            dips(restored.top),
            static_cast<std::uint32_t>(std::max(0, dips(width))),
            static_cast<std::uint32_t>(std::max(0, dips(height))),
            dips(restored.left),
            dips(restored.top)};
  }
  return {dips(outer.left),
          dips(outer.top),
          static_cast<std::uint32_t>(std::max(0, dips(inner.right - inner.left))),
          static_cast<std::uint32_t>(std::max(0, dips(inner.bottom - inner.top))),
          moved_away ? dips(restored.left) : dips(outer.left),
          moved_away ? dips(restored.top) : dips(outer.top)};
}

std::expected<void, std::string> WebviewWindow::set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                             std::uint32_t height) {
  const auto clamp = [](std::uint32_t value, std::optional<double> low, std::optional<double> high) {
    double result = value;
    if (low) result = std::max(result, *low);
    if (high) result = std::min(result, *high);
    return std::max(result, 1.0);
  };
  const auto& low = config_.min_inner_size;
  const auto& high = config_.max_inner_size;
  const double w =
      clamp(width, low ? std::optional(low->width) : std::nullopt, high ? std::optional(high->width) : std::nullopt);
  const double h =
      clamp(height, low ? std::optional(low->height) : std::nullopt, high ? std::optional(high->height) : std::nullopt);
  // The size asked for is the content's: the frame, if any, comes around it.
  RECT frame{0, 0, to_pixels(w), to_pixels(h)};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window_.get(), GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window_.get(), GWL_EXSTYLE)),
                           GetDpiForWindow(window_.get()));
  SetWindowPos(window_.get(), nullptr, to_pixels(x), to_pixels(y), frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}

void WebviewWindow::fit_webview() {
  if (!controller_) return;
  RECT bounds{};
  GetClientRect(window_.get(), &bounds);
  controller_->put_Bounds(bounds);
}

LRESULT WebviewWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = window_.get() != nullptr ? window_.get() : nullptr;
  switch (message) {
    case WM_CLOSE:
      // A close request never closes the window by itself: the shell asks the page first.
      if (hooks_.on_close_requested) hooks_.on_close_requested(*this);
      return 0;
    case WM_ACTIVATE:
      if (hooks_.on_focus_changed) hooks_.on_focus_changed(*this, LOWORD(wparam) != WA_INACTIVE);
      if (LOWORD(wparam) != WA_INACTIVE && controller_) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      break;
    case WM_SIZE:
      fit_webview();
      break;
    case WM_SETTINGCHANGE:
      // Broadcast to every top-level window, the hidden ones included.
      if (windows_backend::is_colour_mode_change(lparam)) loop_.colour_mode_announced();
      break;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      if (window == nullptr) break;
      const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
      const DWORD extended = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
      const auto outer = [&](const config::Size& size) {
        RECT frame{0, 0, to_pixels(size.width), to_pixels(size.height)};
        AdjustWindowRectExForDpi(&frame, style, FALSE, extended, GetDpiForWindow(window));
        return POINT{frame.right - frame.left, frame.bottom - frame.top};
      };
      if (config_.min_inner_size) limits->ptMinTrackSize = outer(*config_.min_inner_size);
      if (config_.max_inner_size) limits->ptMaxTrackSize = outer(*config_.max_inner_size);
      return 0;
    }
    case WM_NCCALCSIZE:
      // A frameless window's client area is the whole window.
      if (!config_.decorations && wparam == TRUE) return 0;
      break;
    default:
      break;
  }
  return DefWindowProcW(window_.get() != nullptr ? window_.get() : window, message, wparam, lparam);
}

void WebviewWindow::run_when_ready(std::function<void(ICoreWebView2&)> task) {
  if (webview_) {
    task(*webview_.get());
  } else {
    waiting_.push_back(std::move(task));
  }
}

WebviewWindow::~WebviewWindow() {
  self_.reset();
  loop_.forget(this);
  if (controller_) controller_->Close();
}

void WebviewWindow::evaluate_script(std::string script) {
  loop_.post([weak = std::weak_ptr(self_), script = std::move(script)] {
    const auto self = weak.lock();
    if (!self) return;
    (*self)->run_when_ready(
        [script](ICoreWebView2& webview) { webview.ExecuteScript(widen(script).c_str(), nullptr); });
  });
}

void WebviewWindow::answer(std::uint64_t id, const std::expected<std::string, std::string>& result) {
  if (webview_) webview_->PostWebMessageAsJson(widen(windows_backend::answer_json(id, result)).c_str());
}

void WebviewWindow::attach(Com<ICoreWebView2Environment> environment) {
  environment_ = std::move(environment);
  using Created = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
  auto created = Created::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               [this](HRESULT result, ICoreWebView2Controller* controller) {
                                 on_controller(result, controller);
                                 return S_OK;
                               });
  const HRESULT started = environment_->CreateCoreWebView2Controller(window_.get(), created.get());
  if (FAILED(started)) on_controller(started, nullptr);
}

void WebviewWindow::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    std::fprintf(stderr, "the webview of window %s could not start: %s\n", label_.c_str(),
                 windows_backend::hresult_text(result).c_str());
    return;
  }
  controller_ = Com<ICoreWebView2Controller>::share(controller);
  Com<ICoreWebView2> webview;
  if (FAILED(controller_->get_CoreWebView2(webview.put())) || !webview) return;
  configure(*webview.get());
  webview_ = webview;
  if (!is_visible()) set_memory_target(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
  fit_webview();
  for (auto& task : std::exchange(waiting_, {})) task(*webview_.get());
}

void WebviewWindow::configure(ICoreWebView2& webview) {
  if (transparent_) {
    if (auto second = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      second->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
  }
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview.get_Settings(settings.put())) && settings) {
    const BOOL devtools = config_.devtools ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(devtools);
    // The browser's own menu, keys (reload, find, print, zoom) and status bar are not the program's.
    settings->put_AreDefaultContextMenusEnabled(devtools);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(config_.zoom_hotkeys ? TRUE : FALSE);
    if (auto third = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      third->put_AreBrowserAcceleratorKeysEnabled(devtools);
    }
  }

  using Navigation =
      Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
  EventRegistrationToken token{};
  webview.add_NavigationStarting(
      Navigation::make(IID_ICoreWebView2NavigationStartingEventHandler,
                       [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                         windows_backend::refuse_foreign_navigation(args, origin_);
                         BOOL cancelled = FALSE;
                         args->get_Cancel(&cancelled);
                         if (cancelled == FALSE) {
                           // A new page forgets what the old one registered with the shell.
                           ++page_generation_;
                           if (hooks_.on_page_load) hooks_.on_page_load(*this);
                         }
                         return S_OK;
                       })
          .get(),
      &token);

  using Resource = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                           ICoreWebView2WebResourceRequestedEventArgs*>;
  webview.AddWebResourceRequestedFilter(widen(origin_ + "/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  webview.add_WebResourceRequested(
      Resource::make(IID_ICoreWebView2WebResourceRequestedEventHandler,
                     [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                       return windows_backend::serve_resource(environment_.get(), args, origin_, hooks_.serve);
                     })
          .get(),
      &token);

  using Message =
      Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
  webview.add_WebMessageReceived(
      Message::make(IID_ICoreWebView2WebMessageReceivedEventHandler,
                    [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                      return windows_backend::receive_message(
                          args, [this](windows_backend::PostedCall call, std::string page_url) {
                            const std::uint64_t generation = page_generation_;
                            const std::uint64_t id = call.id;
                            // The reply may come from another thread, later; it is carried back
                            // to the UI thread, and dropped if the page has gone since.
                            // The loop outlives its windows; the window may not outlive the call.
                            Reply reply = [loop = &loop_, weak = std::weak_ptr(self_), generation,
                                           id](std::expected<std::string, std::string> result) {
                              loop->post([weak, generation, id, result = std::move(result)] {
                                const auto self = weak.lock();
                                if (self && generation == (*self)->page_generation_) (*self)->answer(id, result);
                              });
                            };
                            hooks_.on_message(*this, std::move(call.text), std::move(page_url), std::move(reply));
                          });
                    })
          .get(),
      &token);

  webview.AddScriptToExecuteOnDocumentCreated(widen(hooks_.init_script).c_str(), nullptr);
  webview.Navigate(widen(config_.url).c_str());
}

std::expected<void, std::string> WinEventLoop::start_environment() {
  if (environment_started_) return {};
  auto folder = user_data_folder(config_.identity.identifier);
  if (!folder) return std::unexpected(folder.error());
  const auto options = windows_backend::make_environment_options(widen(config_.page_scheme));
  using Created =
      Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
  auto created = Created::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                               [this](HRESULT result, ICoreWebView2Environment* environment) {
                                 if (FAILED(result) || environment == nullptr) {
                                   std::fprintf(stderr, "the webview environment could not start: %s\n",
                                                windows_backend::hresult_text(result).c_str());
                                   return S_OK;
                                 }
                                 environment_ = Com<ICoreWebView2Environment>::share(environment);
                                 for (auto* window : std::exchange(waiting_windows_, {})) window->attach(environment_);
                                 return S_OK;
                               });
  const HRESULT started = loader_.create_environment(folder->wstring().c_str(), options.get(), created.get());
  if (FAILED(started)) {
    return std::unexpected("the webview environment could not start: " + windows_backend::hresult_text(started));
  }
  environment_started_ = true;
  return {};
}

std::expected<std::unique_ptr<Window>, std::string> WinEventLoop::create_window(const config::WindowConfig& window,
                                                                                WebviewHooks hooks) {
  // Without the runtime there is no page to show: the user is told so, not left with a tray icon
  // that opens nothing.
  if (auto runtime = loader_.runtime_version(); !runtime) {
    windows_backend::report_missing_runtime(runtime.error(), log_error_);
    return std::unexpected(runtime.error());
  }
  if (auto started = start_environment(); !started) return std::unexpected(started.error());
  auto created = std::make_unique<WebviewWindow>(*this, window, std::move(hooks), config_.page_origin());
  if (!created->created()) return std::unexpected("cannot create the window: " + windows_backend::last_error_text());
  if (environment_) {
    created->attach(environment_);
  } else {
    waiting_windows_.push_back(created.get());
  }
  return created;
}

std::expected<HWND, std::string> register_classes() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW page{};
  page.cbSize = sizeof(page);
  page.lpfnWndProc = window_procedure;
  page.hInstance = instance;
  page.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The program's own icon (resource 32512): the title bar and the task switcher show it.
  page.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(32512));
  page.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  page.lpszClassName = window_class;
  if (RegisterClassExW(&page) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected("cannot register the window class: " + windows_backend::last_error_text());
  }
  WNDCLASSEXW tasks{};
  tasks.cbSize = sizeof(tasks);
  tasks.lpfnWndProc = task_procedure;
  tasks.hInstance = instance;
  tasks.lpszClassName = task_class;
  if (RegisterClassExW(&tasks) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected("cannot register the window class: " + windows_backend::last_error_text());
  }
  HWND window = CreateWindowExW(0, task_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (window == nullptr) return std::unexpected("cannot create the task window: " + windows_backend::last_error_text());
  return window;
}

}  // namespace

namespace windows_backend {

std::expected<std::unique_ptr<EventLoop>, std::string> make_event_loop_with(const config::AppConfig& config,
                                                                            WebView2Loader loader, ErrorLog log_error) {
  // The webview's COM objects live on this thread, a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
    return std::unexpected("cannot start COM: " + windows_backend::hresult_text(com));
  }
  auto task_window = register_classes();
  if (!task_window) return std::unexpected(task_window.error());
  auto loop = std::make_unique<WinEventLoop>(config, std::move(loader), std::move(log_error), *task_window);
  SetWindowLongPtrW(*task_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&loop->tasks()));
  return loop;
}

}  // namespace windows_backend

std::expected<std::unique_ptr<EventLoop>, std::string> make_event_loop(const config::AppConfig& config,
                                                                       const ErrorLog& log_error) {
  return windows_backend::make_event_loop_with(config, windows_backend::WebView2Loader::find(), log_error);
}

}  // namespace dusklight::platform
