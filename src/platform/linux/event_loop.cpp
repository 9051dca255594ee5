// The GTK3 event loop: windows are made on it, work from other threads is run on it, and the web
// engine is kept on it for as long as a page needs it.

#include "platform/event_loop.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "platform/linux/colour_scheme_follower.hpp"
#include "platform/linux/engine_tuning.hpp"
#include "platform/linux/gobject.hpp"
#include "platform/linux/web_engine.hpp"
#include "platform/linux/window.hpp"

namespace dusklight::platform {

namespace {

using linux_backend::GObjectPtr;
using linux_backend::post_to_ui;
using linux_backend::WebEngine;

// A GLib timeout on the default main context, removed when dropped.
class GlibTimer final : public Timer {
 public:
  GlibTimer(std::chrono::milliseconds delay, std::function<void()> task) : task_(std::move(task)) {
    const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
    source_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        +[](gpointer self) -> gboolean {
          auto& timer = *static_cast<GlibTimer*>(self);
          timer.source_ = 0;
          // The task may drop this timer: it runs from a copy.
          const auto run = timer.task_;
          run();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  ~GlibTimer() override {
    if (source_ != 0) g_source_remove(source_);
  }
  GlibTimer(const GlibTimer&) = delete;
  GlibTimer& operator=(const GlibTimer&) = delete;

 private:
  std::function<void()> task_;
  guint source_ = 0;
};

class GtkEventLoop final : public EventLoop {
 public:
  explicit GtkEventLoop(const config::AppConfig& config) : config_(config) { install_default_icon(); }

  std::expected<std::unique_ptr<Window>, std::string> create_window(const config::WindowConfig& window,
                                                                    WebviewHooks hooks) override {
    return std::make_unique<linux_backend::GtkWebviewWindow>([this] { return engine(); }, window, std::move(hooks));
  }
  int run(std::function<void()> on_ready) override {
    post_to_ui(std::move(on_ready));
    gtk_main();
    return exit_status_;
  }
  bool request_exit(int status) override {
    exit_status_ = status;
    post_to_ui([] { gtk_main_quit(); });
    return true;
  }
  void post(std::function<void()> task) override { post_to_ui(std::move(task)); }
  std::unique_ptr<Timer> start_timer(std::chrono::milliseconds delay, std::function<void()> task) override {
    return std::make_unique<GlibTimer>(delay, std::move(task));
  }
  void watch_colour_scheme(std::function<void(bool dark)> on_change) override {
    follower_.on_change(std::move(on_change));
  }

 private:
  // The engine the pages share: the one a page still holds, else a new one. It goes with the last
  // page, and its storage and network process with it, unless a driver's session (test builds)
  // lives in it.
  std::shared_ptr<WebEngine> engine() {
    if (auto running = engine_.lock()) return running;
    auto made = std::make_shared<WebEngine>(config_);
    made->on_driven([this, weak = std::weak_ptr(made)] { driven_engine_ = weak.lock(); });
    engine_ = made;
    return made;
  }

  void install_default_icon() {
    const int size = config_.default_window_icon_size;
    if (config_.default_window_icon.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4)
      return;
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(config_.default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        size, size, size * 4, nullptr, nullptr));
    gtk_window_set_default_icon(icon.get());
  }

  const config::AppConfig& config_;
  std::weak_ptr<WebEngine> engine_;
  std::shared_ptr<WebEngine> driven_engine_;
  linux_backend::ColourSchemeFollower follower_;
  std::atomic<int> exit_status_ = 0;
};

}  // namespace

// The GTK backend writes its few errors to standard error itself.
std::expected<std::unique_ptr<EventLoop>, std::string> make_event_loop(const config::AppConfig& config,
                                                                       const ErrorLog& /*log_error*/) {
  // The program's identifier names its windows (the X11 class, the Wayland application id), so
  // docks and window switchers match them with its desktop entry and icon.
  // GTK's start sets the class from the name (first letter upper-cased): set it again after.
  g_set_prgname(config.identity.identifier.c_str());
  // Before GDK opens the display and before the first web context exists: both read it.
  linux_backend::tune_web_engine();
  if (gtk_init_check(nullptr, nullptr) == FALSE) return std::unexpected("cannot open the display");
  gdk_set_program_class(config.identity.identifier.c_str());
  return std::make_unique<GtkEventLoop>(config);
}

}  // namespace dusklight::platform
