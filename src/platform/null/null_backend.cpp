#include "platform/null/null_backend.hpp"

#include "platform/process.hpp"

#include <algorithm>
#include <thread>

namespace dusklight::platform {

namespace null_backend {

namespace {
std::filesystem::path& folder_root() {
  static std::filesystem::path root = std::filesystem::temp_directory_path() / "dusklight-null";
  return root;
}
}  // namespace

void set_folder_root(std::filesystem::path root) { folder_root() = std::move(root); }

void ColourRegistry::reset() {
  const std::lock_guard lock(mutex);
  key_exists = true;
  values.clear();
  writes.clear();
  broadcasts = 0;
  before_write = nullptr;
}

ColourRegistry& colour_registry() {
  static ColourRegistry registry;
  return registry;
}

namespace {

class NullColourModeStore final : public ColourModeStore {
 public:
  [[nodiscard]] std::array<std::string_view, 2> value_names() const override {
    return {"SystemUsesLightTheme", "AppsUseLightTheme"};
  }
  std::expected<void, std::string> set_value(std::string_view name, std::uint32_t data) override {
    auto& registry = colour_registry();
    std::function<void()> hold;
    {
      const std::lock_guard lock(registry.mutex);
      hold = registry.before_write;
    }
    if (hold) hold();
    const std::lock_guard lock(registry.mutex);
    if (!registry.key_exists) return std::unexpected("Failed to open registry key. Error code: 2");
    registry.values[std::string(name)] = data;
    registry.writes.emplace_back(name);
    return {};
  }
  void broadcast_change() override {
    auto& registry = colour_registry();
    const std::lock_guard lock(registry.mutex);
    ++registry.broadcasts;
  }
  [[nodiscard]] std::expected<bool, std::string> is_dark() const override {
    auto& registry = colour_registry();
    const std::lock_guard lock(registry.mutex);
    if (!registry.key_exists) return std::unexpected("Failed to open registry key. Error code: 2");
    const auto found = registry.values.find("AppsUseLightTheme");
    // A user who never switched has Windows' default, light.
    return found != registry.values.end() && found->second == 0;
  }
};

}  // namespace

NullWindow::NullWindow(const config::WindowConfig& config, WebviewHooks hooks)
    : always_on_top(config.always_on_top),
      shadow(config.shadow),
      decorated(config.decorations),
      window_title(config.title),
      placement{0,
                0,
                static_cast<std::uint32_t>(config.inner_size.width),
                static_cast<std::uint32_t>(config.inner_size.height),
                0,
                0},
      config_(config),
      hooks_(std::move(hooks)),
      visible_(config.visible) {}

std::expected<void, std::string> NullWindow::step(const std::string& name) {
  const std::lock_guard lock(mutex_);
  steps_.push_back(name);
  if (const auto it = failures.find(name); it != failures.end()) return std::unexpected(it->second);
  return {};
}

void NullWindow::set_visible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (hooks_.on_visibility_changed) hooks_.on_visibility_changed(*this, visible);
}

std::expected<void, std::string> NullWindow::show() {
  auto done = step("show");
  if (done) {
    webview_visible = true;  // the page comes up with the window
    set_visible(true);
  }
  return done;
}
std::expected<void, std::string> NullWindow::hide() {
  auto done = step("hide");
  if (done) set_visible(false);
  return done;
}
std::expected<void, std::string> NullWindow::set_always_on_top(bool on) {
  auto done = step("set_always_on_top");
  if (done) always_on_top = on;
  return done;
}
std::expected<void, std::string> NullWindow::set_shadow(bool on) {
  auto done = step("set_shadow");
  if (done) shadow = on;
  return done;
}
std::expected<void, std::string> NullWindow::set_effects(const std::vector<std::string>& list) {
  auto done = step("set_effects");
  if (done) effects = list;
  return done;
}
std::expected<void, std::string> NullWindow::unminimize() {
  auto done = step("unminimize");
  if (done) minimized = false;
  return done;
}
std::expected<void, std::string> NullWindow::set_focus() {
  auto done = step("set_focus");
  if (done) focused = true;
  return done;
}
std::expected<void, std::string> NullWindow::minimize() {
  auto done = step("minimize");
  if (done) minimized = true;
  return done;
}
std::expected<void, std::string> NullWindow::set_maximized(bool on) {
  auto done = step("set_maximized");
  if (done) maximized = on;
  return done;
}
std::expected<void, std::string> NullWindow::set_fullscreen(bool on) {
  auto done = step("set_fullscreen");
  if (done) fullscreen = on;
  return done;
}
std::expected<void, std::string> NullWindow::set_decorations(bool on) {
  auto done = step("set_decorations");
  if (done) decorated = on;
  return done;
}
std::expected<void, std::string> NullWindow::set_title(const std::string& title) {
  auto done = step("set_title");
  if (done) window_title = title;
  return done;
}
std::string NullWindow::title() const { return window_title; }
bool NullWindow::announce(const std::string& text) {
  announced.push_back(text);
  return true;
}
bool NullWindow::flag(WindowFlag flag) const {
  switch (flag) {
    case WindowFlag::focused:
      return focused;
    case WindowFlag::minimized:
      return minimized;
    case WindowFlag::maximized:
      return maximized;
    case WindowFlag::fullscreen:
      return fullscreen;
    case WindowFlag::decorated:
      return decorated;
    case WindowFlag::resizable:
      return config_.resizable;
    case WindowFlag::maximizable:
      return config_.maximizable;
    case WindowFlag::minimizable:
      return config_.minimizable;
    case WindowFlag::closable:
      return config_.closable;
    case WindowFlag::enabled:
      return true;
  }
  return false;
}
WindowGeometry NullWindow::geometry() const { return placement; }
std::expected<void, std::string> NullWindow::set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                          std::uint32_t height) {
  auto done = step("set_geometry");
  if (!done) return done;
  if (placement.position_known) {
    placement = {x, y, width, height, maximized ? placement.restored_x : x, maximized ? placement.restored_y : y};
  } else {
    // A window the desktop places: only its size changes.
    placement.width = width;
    placement.height = height;
  }
  return done;
}
std::expected<void, std::string> NullWindow::start_dragging() { return step("start_dragging"); }
std::expected<void, std::string> NullWindow::set_webview_visible(bool on) {
  auto done = step(on ? "webview_show" : "webview_hide");
  if (done) webview_visible = on;
  return done;
}

void NullWindow::evaluate_script(std::string script) {
  const std::lock_guard lock(mutex_);
  if (!has_page_) return;
  scripts_.push_back(std::move(script));
}
void NullWindow::end_page() {
  (void)step("end_page");
  has_page_ = false;
}
std::expected<void, std::string> NullWindow::load_page() {
  if (has_page_) return {};
  auto done = step("load_page");
  if (done) has_page_ = true;
  return done;
}
void NullWindow::lose_page(const std::string& why) {
  (void)step("lose_page");
  has_page_ = false;
  if (hooks_.on_page_lost) hooks_.on_page_lost(*this, why);
}
std::vector<std::string> NullWindow::steps() const {
  const std::lock_guard lock(mutex_);
  return steps_;
}
std::vector<std::string> NullWindow::scripts() const {
  const std::lock_guard lock(mutex_);
  return scripts_;
}

std::expected<std::unique_ptr<Window>, std::string> NullEventLoop::create_window(const config::WindowConfig& window,
                                                                                 WebviewHooks hooks) {
  auto created = std::make_unique<NullWindow>(window, std::move(hooks));
  windows.push_back(created.get());
  return created;
}

int NullEventLoop::run(std::function<void()> on_ready) {
  on_ready();
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard lock(mutex_);
      if (exit_status_) return *exit_status_;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) {
      task();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

bool NullEventLoop::request_exit(int status) {
  const std::lock_guard lock(mutex_);
  exit_status_ = status;
  return true;
}

void NullEventLoop::post(std::function<void()> task) {
  const std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

class NullEventLoop::NullTimer final : public Timer {
 public:
  NullTimer(NullEventLoop& loop, std::uint64_t id) : loop_(loop), id_(id) {}
  ~NullTimer() override {
    const std::lock_guard lock(loop_.mutex_);
    std::erase_if(loop_.timers_, [this](const PendingTimer& timer) { return timer.id == id_; });
  }
  NullTimer(const NullTimer&) = delete;
  NullTimer& operator=(const NullTimer&) = delete;

 private:
  NullEventLoop& loop_;
  std::uint64_t id_;
};

std::unique_ptr<Timer> NullEventLoop::start_timer(std::chrono::milliseconds delay, std::function<void()> task) {
  const std::lock_guard lock(mutex_);
  const std::uint64_t id = next_timer_++;
  timers_.push_back({now_ + std::max(delay, std::chrono::milliseconds{0}), id, std::move(task)});
  return std::make_unique<NullTimer>(*this, id);
}

std::size_t NullEventLoop::advance(std::chrono::milliseconds by) {
  std::size_t ran = 0;
  drain();
  std::chrono::milliseconds until;
  {
    const std::lock_guard lock(mutex_);
    until = now_ + by;
  }
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard lock(mutex_);
      // The soonest due; of two due together, the one started first.
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->due <= until && (next == timers_.end() || it->due < next->due)) next = it;
      }
      if (next == timers_.end()) {
        now_ = until;
        return ran;
      }
      now_ = next->due;
      task = std::move(next->task);
      timers_.erase(next);
    }
    task();
    ++ran;
    drain();
  }
}

std::vector<std::chrono::milliseconds> NullEventLoop::timers_due() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::chrono::milliseconds> due;
  due.reserve(timers_.size());
  for (const auto& timer : timers_) due.push_back(timer.due - now_);
  std::sort(due.begin(), due.end());
  return due;
}

std::optional<int> NullEventLoop::exit_requested() {
  const std::lock_guard lock(mutex_);
  return exit_status_;
}

std::size_t NullEventLoop::drain() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

}  // namespace null_backend

std::unique_ptr<ColourModeStore> make_colour_mode_store(std::string_view) {
  return std::make_unique<null_backend::NullColourModeStore>();
}

std::expected<std::unique_ptr<EventLoop>, std::string> make_event_loop(const config::AppConfig&, const ErrorLog&) {
  return std::make_unique<null_backend::NullEventLoop>();
}

OsInfo os_info() { return {"null", "0"}; }

std::expected<std::filesystem::path, std::string> local_data_folder() { return null_backend::folder_root() / "local"; }

std::expected<std::filesystem::path, std::string> roaming_data_folder() {
  return null_backend::folder_root() / "roaming";
}

std::expected<std::filesystem::path, std::string> log_folder_target(std::string_view identifier) {
  return null_backend::folder_root() / "state" / identifier / "logs";
}

std::expected<std::filesystem::path, std::string> hooks_folder() { return null_backend::folder_root() / "hooks"; }

// The null platform opens nothing: a hook file holds no handle, and none is run.
HookFile::~HookFile() = default;

HookFile& HookFile::operator=(HookFile&& other) noexcept {
  kind_ = other.kind_;
  path_ = std::move(other.path_);
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}

std::expected<void, std::string> check_hooks_folder(const std::filesystem::path&) { return {}; }

HookFile open_hook_file(const std::filesystem::path& file) {
  std::error_code error;
  return HookFile(std::filesystem::is_regular_file(file, error) ? HookFileKind::runnable : HookFileKind::not_a_program,
                  file);
}

std::expected<ProcessOutcome, std::string> run_program(const HookFile&, const std::vector<std::string>&,
                                                       const std::vector<std::pair<std::string, std::string>>&,
                                                       std::chrono::milliseconds) {
  return std::unexpected("the null platform runs no programs");
}

void attach_parent_console() {}

void limit_library_search() {}

// The null platform has no say over stack sizes; a plain thread serves its callers.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t, const std::function<void()>& body) {
  try {
    std::thread(body).join();
  } catch (const std::system_error& e) {
    return std::unexpected(e.what());
  }
  return {};
}

}  // namespace dusklight::platform
