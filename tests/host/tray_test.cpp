// The tray's handlers and the command that renames its menu, on the null platform's tray; the
// quit path's timer; the single-instance hand-over between two applications of one process.

#include "app/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "platform/null/null_backend.hpp"
#include "platform/null/null_tray.hpp"
#include "shell/facilities.hpp"

namespace dusklight {
namespace {

using platform::Menu;
using platform::MenuItem;
using platform::MenuSeparator;
using platform::MouseButton;
using platform::TrayEventKind;
using platform::null_backend::NullEventLoop;
using platform::null_backend::NullTray;
using platform::null_backend::NullWindow;

Menu menu_of(std::vector<platform::MenuEntry> entries) { return Menu{std::move(entries)}; }

const Menu start_menu = menu_of({MenuItem{"show", "show"}, MenuItem{"quit", "quit"}});

// The program's state and commands on the null platform, set up as at start: the window `main`
// with its start presentation, then the tray.
class TrayTest : public testing::Test {
 protected:
  void SetUp() override {
    config_ = config::build_app_config();
    shell::Builder builder;
    builder.manage(std::make_shared<app::AppState>());
    builder.commands({app::update_tray_menu_item_title_command()});
    auto built = builder.build(config_, loop_);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    ASSERT_TRUE(app_->create_windows());
    window_ = loop_.windows.at(0);
    ASSERT_TRUE(app::setup(*app_));
    tray_ = platform::null_backend::current_tray();
    ASSERT_NE(tray_, nullptr);
  }

  // The page listens to both program events; what it receives shows up as the window's scripts.
  void listen() {
    app_->events().listen(*window_, "switch", 1);
    app_->events().listen(*window_, "close-app", 2);
  }

  void update(const std::string& quit, const std::string& show, const std::string& tooltip, const std::string& sw) {
    app::update_tray_menu_item_title(*app_, quit, show, tooltip, sw);
  }

  config::AppConfig config_;
  NullEventLoop loop_;
  std::unique_ptr<shell::Application> app_;
  NullWindow* window_ = nullptr;
  NullTray* tray_ = nullptr;
};

TEST_F(TrayTest, StartsWithShowAndQuitTheTooltipAndTheWindowIcon) {
  EXPECT_EQ(tray_->menu(), start_menu);
  EXPECT_EQ(tray_->tooltip(), "Dusklight Switching App");
  const auto& options = tray_->options();
  EXPECT_EQ(options.icon_size, 48);
  EXPECT_TRUE(std::equal(options.icon_rgba.begin(), options.icon_rgba.end(), config_.default_window_icon.begin(),
                         config_.default_window_icon.end()));
  EXPECT_FALSE(options.menu_on_left_click);
  auto& state = app_->state<app::AppState>();
  ASSERT_TRUE(state.tray);
  EXPECT_EQ(state.tray->get(), tray_);
}

TEST_F(TrayTest, AnUpdateReplacesTheWholeMenuEveryTime) {
  testing::internal::CaptureStdout();
  update("Quit", "Show", "Dusklight\nDark at 18:00", "Switch");
  update("退出", "显示", "Dusklight", "切换");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "菜单项标题已更新\n托盘标题已更新\n菜单项标题已更新\n托盘标题已更新\n");
  EXPECT_EQ(tray_->menu(),
            menu_of({MenuItem{"show", "显示"}, MenuItem{"switch", "切换"}, MenuSeparator{}, MenuItem{"quit", "退出"}}));
  EXPECT_EQ(tray_->tooltip(), "Dusklight");
}

TEST_F(TrayTest, EmptyCaptionsGiveEmptyRowsThatStillWork) {
  listen();
  update("", "", "", "");
  EXPECT_EQ(tray_->menu(),
            menu_of({MenuItem{"show", ""}, MenuItem{"switch", ""}, MenuSeparator{}, MenuItem{"quit", ""}}));
  EXPECT_EQ(tray_->tooltip(), "");
  ASSERT_TRUE(tray_->choose("switch"));
  ASSERT_EQ(window_->scripts().size(), 1U);
  EXPECT_NE(window_->scripts()[0].find(R"("event":"switch")"), std::string::npos);
}

TEST_F(TrayTest, ARefusedMenuKeepsTheOldOneAndTheTooltipStillChanges) {
  tray_->failures["set_menu"] = "menu refused";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  update("Quit", "Show", "new tooltip", "Switch");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to set tray menu: menu refused\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "托盘标题已更新\n");
  EXPECT_EQ(tray_->menu(), start_menu);
  EXPECT_EQ(tray_->tooltip(), "new tooltip");
}

TEST_F(TrayTest, ARefusedTooltipIsReportedWithTheMenuText) {
  tray_->failures["set_tooltip"] = "tooltip refused";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  update("Quit", "Show", "new tooltip", "Switch");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to set tray menu: tooltip refused\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "菜单项标题已更新\n");
  EXPECT_EQ(tray_->tooltip(), "Dusklight Switching App");
}

TEST_F(TrayTest, WithoutATrayTheUpdateOnlySaysSo) {
  app_->state<app::AppState>().tray.reset();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  update("Quit", "Show", "t", "Switch");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tray icon not found\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TrayTest, MenuChoices) {
  struct Case {
    const char* id;
    const char* out;
    std::vector<std::string> window_steps;  // after the start presentation
    const char* event;                      // the event the page receives, if any
  };
  const Case cases[] = {
      {"switch", "切换系统主题...\n", {}, R"("event":"switch","id":1,"payload":"switch")"},
      {"show", "", {"show", "unminimize", "set_focus"}, nullptr},
      {"hide", "menu item MenuId(\"hide\") not handled\n", {}, nullptr},
      {"say \"hi\"\\\n", "menu item MenuId(\"say \\\"hi\\\"\\\\\\n\") not handled\n", {}, nullptr},
      {"", "menu item MenuId(\"\") not handled\n", {}, nullptr},
  };
  listen();
  for (const auto& c : cases) {
    const auto scripts_before = window_->scripts().size();
    const auto steps_before = window_->steps().size();
    testing::internal::CaptureStdout();
    app::handle_menu_event(*app_, c.id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.id;
    const auto steps = window_->steps();
    EXPECT_EQ(std::vector<std::string>(steps.begin() + static_cast<std::ptrdiff_t>(steps_before), steps.end()),
              c.window_steps)
        << c.id;
    const auto scripts = window_->scripts();
    ASSERT_EQ(scripts.size(), scripts_before + (c.event != nullptr ? 1 : 0)) << c.id;
    if (c.event != nullptr) {
      EXPECT_NE(scripts.back().find(c.event), std::string::npos) << scripts.back();
    }
  }
  EXPECT_EQ(tray_->menu(), start_menu);
}

TEST_F(TrayTest, OnlyALeftDoubleClickBringsTheWindowForward) {
  const std::pair<TrayEventKind, MouseButton> ignored[] = {
      {TrayEventKind::click, MouseButton::left},          {TrayEventKind::click, MouseButton::right},
      {TrayEventKind::click, MouseButton::middle},        {TrayEventKind::double_click, MouseButton::right},
      {TrayEventKind::double_click, MouseButton::middle}, {TrayEventKind::enter, MouseButton::left},
      {TrayEventKind::move, MouseButton::left},           {TrayEventKind::leave, MouseButton::left},
  };
  const auto steps_before = window_->steps().size();
  testing::internal::CaptureStdout();
  for (const auto& [kind, button] : ignored) tray_->pointer({kind, button, {.timestamp = 5, .token = ""}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(window_->steps().size(), steps_before);

  EXPECT_FALSE(window_->activation.has_value());

  window_->minimized = true;
  testing::internal::CaptureStdout();
  const platform::Activation click{.timestamp = 77, .token = "panel-token"};
  tray_->pointer({TrayEventKind::double_click, MouseButton::left, click});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "托盘图标被左键双击\n");
  EXPECT_TRUE(window_->is_visible());
  EXPECT_FALSE(window_->minimized);
  EXPECT_TRUE(window_->focused);
  // The window manager gets to see the click that asked, for the focus.
  EXPECT_EQ(window_->activation, click);
}

TEST_F(TrayTest, TheMenusShowPassesTheClickOnToTheWindow) {
  const platform::Activation click{.timestamp = 4242, .token = ""};
  ASSERT_TRUE(tray_->choose("show", click));
  EXPECT_EQ(window_->activation, click);
  EXPECT_TRUE(window_->focused);
}

TEST_F(TrayTest, QuitTellsThePageAndEndsTheLoopThreeSecondsLater) {
  auto runtime = shell::AsyncRuntime::create();
  ASSERT_TRUE(runtime);
  const shell::AsyncRuntime::Enter enter(**runtime);
  listen();

  testing::internal::CaptureStdout();
  const auto chosen = std::chrono::steady_clock::now();
  ASSERT_TRUE(tray_->choose("quit"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "通知前端关闭应用...\n");
  ASSERT_EQ(window_->scripts().size(), 1U);
  EXPECT_NE(window_->scripts()[0].find(R"("event":"close-app","id":2,"payload":"quit")"), std::string::npos);

  // Nobody answers the page's side; the loop ends by itself.
  const int status = loop_.run([] {});
  const auto waited = std::chrono::steady_clock::now() - chosen;
  EXPECT_EQ(status, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::milliseconds(4500));
}

// A loop that can no longer be asked to end.
class DeafLoop final : public platform::EventLoop {
 public:
  std::expected<std::unique_ptr<platform::Window>, std::string> create_window(const config::WindowConfig& window,
                                                                              platform::WebviewHooks hooks) override {
    return std::make_unique<NullWindow>(window, std::move(hooks));
  }
  int run(std::function<void()> on_ready) override {
    on_ready();
    return 1;
  }
  bool request_exit(int) override { return false; }
  void post(std::function<void()>) override {}
  std::unique_ptr<platform::Timer> start_timer(std::chrono::milliseconds, std::function<void()>) override {
    return nullptr;
  }
  void watch_colour_scheme(std::function<void(bool)>) override {}
};

TEST(TrayQuit, EndsTheProcessWithStatusZeroWhenTheLoopCannotBeAsked) {
  const auto config = config::build_app_config();
  EXPECT_EXIT(
      {
        DeafLoop loop;
        shell::Application app(config, loop);
        auto runtime = shell::AsyncRuntime::create();
        const shell::AsyncRuntime::Enter enter(**runtime);
        app::handle_menu_event(app, "quit");
        std::this_thread::sleep_for(std::chrono::seconds(6));
        std::exit(7);  // the timer never fired
      },
      testing::ExitedWithCode(0), "");
}

TEST(Tooltip, IsCutTo127Utf16UnitsAtACharacterBoundary) {
  const std::string cjk = "月";                  // one unit, three bytes
  const std::string emoji = "\xF0\x9F\x8C\x99";  // a surrogate pair, four bytes
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"Dusklight\nLight at 06:00", "Dusklight\nLight at 06:00"},
      {std::string(127, 'a'), std::string(127, 'a')},
      {std::string(5000, 'a'), std::string(127, 'a')},
      {repeat(cjk, 200), repeat(cjk, 127)},
      // 63 pairs fill 126 units; the 64th does not fit and is not split.
      {repeat(emoji, 100), repeat(emoji, 63)},
      {std::string(126, 'a') + emoji, std::string(126, 'a')},
      {"", ""},
  };
  for (const auto& [text, cut] : cases) EXPECT_EQ(platform::fit_tooltip(text), cut) << text.size();
}

// Two applications in one process stand for two launches on the null platform, whose claims live
// in memory.
TEST(SingleInstance, ALaterLaunchHandsOverAndEndsBeforeItHasAWindow) {
  const auto config = config::build_app_config();
  shell::Builder first;
  first.facility(shell::single_instance_facility([](shell::Application&, const std::vector<std::string>& args,
                                                    const std::string& cwd, const platform::Activation& activation) {
    std::fprintf(stderr, "handed over %zu arguments from %s, token %s at %u\n", args.size(), cwd.c_str(),
                 activation.token.c_str(), activation.timestamp);
  }));
  NullEventLoop first_loop;
  auto running = first.build(config, first_loop);
  ASSERT_TRUE(running) << running.error();
  (*running)->set_ready();

  platform::null_backend::set_hand_over({.args = {"dusklight", "--extra"},
                                         .cwd = "/home/someone",
                                         .activation_token = "launcher-1_TIME99",
                                         .command = "",
                                         .answer = {}});
  EXPECT_EXIT(
      {
        shell::Builder second;
        second.facility(shell::single_instance_facility({}));
        NullEventLoop second_loop;
        (void)second.run(config, second_loop);
        std::exit(7);  // it went on starting
      },
      testing::ExitedWithCode(0), "handed over 2 arguments from /home/someone, token launcher-1_TIME99 at 0");

  // Once the running instance is gone, the next launch is the first again.
  running->reset();
  shell::Builder third;
  third.facility(shell::single_instance_facility({}));
  NullEventLoop third_loop;
  EXPECT_TRUE(third.build(config, third_loop));
}

// A launch that hands over while the running instance is still starting (its window not yet
// created, its setup not yet run) has already been told it was taken: the window comes once it can.
TEST(SingleInstance, AHandOverDuringStartUpShowsTheWindowOnceItExists) {
  const auto config = config::build_app_config();
  auto claimed = shell::SingleInstance::claim_or_hand_over(config.identity.identifier);
  ASSERT_TRUE(claimed) << claimed.error();
  auto later = platform::claim_single_instance(config.identity.identifier, {});
  ASSERT_TRUE(later && std::holds_alternative<platform::HandedOver>(*later));

  shell::Builder builder;
  builder.facility(shell::single_instance_facility(
      [](shell::Application& app, const std::vector<std::string>&, const std::string&,
         const platform::Activation& activation) { app::show_main_window(app, activation); },
      *claimed));
  builder.manage(std::make_shared<app::AppState>());
  std::vector<std::string> steps;
  builder.setup([&steps](shell::Application& app) -> std::expected<void, std::string> {
    auto done = app::setup(app);
    app.loop().post([&app, &steps] {
      steps = static_cast<NullWindow*>(app.first_window())->steps();
      app.request_exit(0);
    });
    return done;
  });
  NullEventLoop loop;
  ASSERT_EQ(builder.run(config, loop), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"hide", "set_always_on_top", "set_effects", "set_shadow", "show",
                                             "unminimize", "set_focus"}));
}

}  // namespace
}  // namespace dusklight
