#include "app/setup.hpp"

#include "app/diagnostics.hpp"
#include "app/page_life.hpp"
#include "app/schedule.hpp"
#include "app/tray.hpp"
#include "shell/fatal.hpp"

namespace dusklight::app {

namespace {

void must(const std::expected<void, std::string>& step, const char* message) {
  if (!step) shell::fatal(std::string(message) + ": " + step.error());
}

void report(const std::expected<void, std::string>& step, const char* prefix) {
  if (!step) complain(prefix, step.error());
}

}  // namespace

std::expected<void, std::string> setup(shell::Application& app) {
  platform::Window* window = app.get_window("main");
  if (window == nullptr) shell::fatal("Failed to get the main window");
  must(window->hide(), "Failed to hide the window");
  must(window->set_always_on_top(false), "Failed to set always on top");
  // Where the system has no Mica material the request does nothing; its outcome is not examined.
  (void)window->set_effects({"mica"});
  must(window->set_shadow(true), "Failed to set shadow");
  if (auto built = build_tray(app); !built) return built;
  // The page's life: from now on the host may let the page sleep while the window is hidden.
  auto life = std::make_shared<PageLife>(app);
  app.manage(life);
  std::optional<Schedule> schedule;
  if (const auto file = schedule_file(app.config().identity.identifier)) schedule = read_schedule(*file);
  life->start(std::move(schedule));
  return {};
}

void show_main_window(shell::Application& app, const platform::Activation& activation) {
  // A page that sleeps is loaded first, and the window comes up once it has drawn.
  if (auto* life = app.try_state<PageLife>(); life != nullptr && life->defer_show(activation)) return;
  bring_forward(app, activation);
}

void bring_forward(shell::Application& app, const platform::Activation& activation) {
  platform::Window* window = app.first_window();
  if (window == nullptr) return;
  // Every caller acts for the user; the window manager may want to see for whom before it gives
  // the window the focus.
  window->set_activation(activation);
  report(window->show(), "无法显示窗口: ");
  report(window->unminimize(), "无法解除窗口最小化: ");
  report(window->set_focus(), "无法设置窗口焦点: ");
}

}  // namespace dusklight::app
