// The page's life beside the host, on the null platform: its loop's clock and a wall clock that a
// test moves on together, the window `main`, and the page played by the test through the page's
// own commands and events.

#include "app/page_life.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "app/schedule.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "app/tray.hpp"
#include "platform/null/null_backend.hpp"
#include "platform/null/null_tray.hpp"
#include "shell/facilities.hpp"
#include "time_zone.hpp"

namespace dusklight {
namespace {

using namespace std::chrono_literals;
using app::PageLife;
using app::Schedule;
using platform::null_backend::NullEventLoop;
using platform::null_backend::NullWindow;
using Phase = PageLife::Phase;

// 2027-01-04 12:00:00 in UTC, which is the zone of these tests.
constexpr std::chrono::sys_seconds noon{std::chrono::sys_days{std::chrono::year{2027} / 1 / 4} + 12h};

class PageLifeTest : public testing::Test {
 protected:
  void SetUp() override {
    config_ = config::build_app_config();
    shell::Builder builder;
    builder.manage(std::make_shared<app::AppState>());
    builder.commands(app::page_life_commands());
    builder.commands({app::update_tray_menu_item_title_command(), app::set_system_theme_command()});
    auto built = builder.build(config_, loop_);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    ASSERT_TRUE(app_->create_windows());
    window_ = loop_.windows.at(0);
    ASSERT_TRUE(window_->hide());
    ASSERT_TRUE(app::build_tray(*app_));
  }

  // The host's side as the program starts it, with the schedule as it stands on disk.
  void start(std::optional<Schedule> schedule = std::nullopt) {
    life_ = std::make_shared<PageLife>(*app_, app::PageLifeTimes{}, [this] { return wall_; });
    app_->manage(life_);
    life_->start(std::move(schedule));
  }

  // The loop's clock and the wall clock move on together, a second at a time.
  void pass(std::chrono::seconds time) {
    for (auto left = time; left > 0s; left -= 1s) {
      wall_ += 1s;
      loop_.advance(1s);
    }
  }

  // The page: its commands, by name, as the bridge routes them.
  nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    std::optional<std::expected<std::string, std::string>> answer;
    app_->dispatch(*window_, nlohmann::json{{"cmd", cmd}, {"args", std::move(args)}}.dump(), "dusklight://localhost/",
                   [&](std::expected<std::string, std::string> result) { answer = std::move(result); });
    loop_.drain();
    EXPECT_TRUE(answer.has_value());
    if (!answer || !*answer) return {{"error", answer ? answer->error() : "no answer"}};
    return nlohmann::json::parse(**answer);
  }
  // A page that loads: it takes its state and listens to the host's ask.
  nlohmann::json page_loads() {
    auto start = call("take_page_state");
    EXPECT_TRUE(app_->events().listen(*window_, "page-sleep", 9));
    return start;
  }
  void page_idle(const std::string& state = R"({"n":1})") { call("page_status", {{"idle", true}, {"state", state}}); }
  // The ticket of the host's last ask, if it asked since `from` scripts.
  std::optional<std::uint64_t> asked(std::size_t from = 0) {
    const auto scripts = window_->scripts();
    static const std::regex ticket(R"re("event":"page-sleep".*"ticket":(\d+))re");
    std::optional<std::uint64_t> found;
    for (std::size_t i = from; i < scripts.size(); ++i) {
      if (std::smatch m; std::regex_search(scripts[i], m, ticket)) found = std::stoull(m[1]);
    }
    return found;
  }
  // Moves the clocks on until the host asks, for at most `limit`; the ticket of the ask.
  std::optional<std::uint64_t> pass_until_asked(std::chrono::seconds limit = 200s) {
    const auto from = window_->scripts().size();
    for (auto waited = 0s; waited < limit; waited += 1s) {
      if (const auto ticket = asked(from)) return ticket;
      pass(1s);
    }
    return asked(from);
  }
  // Idle and hidden long enough: asked, and answers with its last words.
  void page_sleeps(const std::string& state = R"({"n":1})") {
    page_idle(state);
    const auto ticket = pass_until_asked();
    ASSERT_TRUE(ticket);
    ASSERT_FALSE(call("page_sleep", {{"ticket", *ticket}, {"state", state}, {"due", 0}}).contains("error"));
    loop_.drain();
    ASSERT_EQ(life_->phase(), Phase::asleep);
  }

  ScopedTimeZone utc_{"UTC0"};
  config::AppConfig config_;
  NullEventLoop loop_;
  std::unique_ptr<shell::Application> app_;
  NullWindow* window_ = nullptr;
  std::shared_ptr<PageLife> life_;
  std::chrono::sys_seconds wall_ = noon;
};

TEST_F(PageLifeTest, AHiddenIdlePageIsAskedAfterTheGraceAndEndedOnItsAnswerWhileTheWindowStays) {
  start();
  EXPECT_EQ(page_loads()["woken"], false);
  page_idle();
  pass(59s);
  EXPECT_FALSE(asked()) << "asked within the grace period";
  const auto ticket = pass_until_asked(2s);
  ASSERT_TRUE(ticket);
  EXPECT_TRUE(window_->has_page());
  EXPECT_EQ(call("page_sleep", {{"ticket", *ticket}, {"state", "last words"}, {"due", 0}}), nullptr);
  loop_.drain();
  EXPECT_FALSE(window_->has_page());
  EXPECT_EQ(life_->phase(), Phase::asleep);
  EXPECT_EQ(app_->get_window("main"), window_);
  EXPECT_FALSE(app_->events().has_listener(*window_, "page-sleep"));
}

TEST_F(PageLifeTest, AnswersTheHostCannotTrustAreRefusedAndThePageStays) {
  start();
  page_loads();
  page_idle();
  const auto ticket = pass_until_asked();
  ASSERT_TRUE(ticket);
  // A ticket that is not one is refused before anything is looked at.
  for (const nlohmann::json& bad : {nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json("0")}) {
    EXPECT_EQ(call("page_sleep", {{"ticket", bad}, {"state", ""}, {"due", 0}})["error"],
              "command page_sleep: argument ticket must be a whole number")
        << bad;
  }
  EXPECT_TRUE(window_->has_page());
  // Something went to the page after the ask: it may not have heard it when it answered.
  app_->events().emit("clock-changed", {{"reason", "time-set"}});
  EXPECT_TRUE(call("page_sleep", {{"ticket", *ticket}, {"state", ""}, {"due", 0}}).contains("error"));
  // A later ask, once the page is idle again, is answered; but not while the window is shown.
  page_idle();
  const auto again = pass_until_asked(6s);
  ASSERT_TRUE(again);
  ASSERT_TRUE(window_->show());
  EXPECT_TRUE(call("page_sleep", {{"ticket", *again}, {"state", ""}, {"due", 0}}).contains("error"));
  EXPECT_TRUE(window_->has_page());
  // Shown, it is never asked; hidden again, the grace starts over.
  page_idle();
  const auto shown = window_->scripts().size();
  pass(120s);
  EXPECT_FALSE(asked(shown));
  ASSERT_TRUE(window_->hide());
  pass(59s);
  EXPECT_FALSE(asked(shown));
  EXPECT_TRUE(pass_until_asked(2s));
}

TEST_F(PageLifeTest, TheAlarmWakesThePageBeforeItsMomentWithTheStateItHandedOver) {
  // Dark at 12:01: within the lead and settle of it, the page is not asked; once it has passed
  // and the page had the time to switch, it is.
  start(Schedule{true, "7:00", "12:01"});
  page_loads();
  page_idle();
  const auto ticket = pass_until_asked();
  ASSERT_TRUE(ticket);
  EXPECT_GE(wall_, noon + 65s) << "asked before the moment";
  // Tomorrow's 7:00 is the next moment.
  ASSERT_FALSE(call("page_sleep", {{"ticket", *ticket}, {"state", R"({"handled":1})"}, {"due", 0}}).contains("error"));
  loop_.drain();
  ASSERT_EQ(life_->phase(), Phase::asleep);
  const auto due = loop_.timers_due();
  ASSERT_FALSE(due.empty());
  const auto wake = std::chrono::sys_days{std::chrono::year{2027} / 1 / 5} + 7h - 20s;
  EXPECT_EQ(due.front(), std::chrono::duration_cast<std::chrono::milliseconds>(wake - wall_));
  pass(std::chrono::duration_cast<std::chrono::seconds>(wake - wall_));
  EXPECT_EQ(life_->phase(), Phase::loading);
  EXPECT_TRUE(window_->has_page());
  const auto woken = page_loads();
  EXPECT_EQ(woken["woken"], true);
  EXPECT_EQ(woken["reasons"], nlohmann::json::array({"moment"}));
  EXPECT_EQ(woken["state"], R"({"handled":1})");
}

TEST_F(PageLifeTest, TheAlarmFollowsThePagesNextTaskWhereItKnowsBetterThanTheSchedule) {
  // Sun mode moved the dark moment it just switched at a minute later: the schedule reads 12:02
  // today, but the page has handled today's and arms tomorrow's.
  start(Schedule{true, "7:00", "12:02"});
  page_loads();
  page_idle();
  const auto ticket = pass_until_asked(70s);
  ASSERT_TRUE(ticket);
  const auto tomorrow = std::chrono::sys_days{std::chrono::year{2027} / 1 / 5} + 7h;
  const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(tomorrow.time_since_epoch()).count();
  ASSERT_FALSE(call("page_sleep", {{"ticket", *ticket}, {"state", ""}, {"due", due}}).contains("error"));
  loop_.drain();
  EXPECT_EQ(loop_.timers_due().front(), std::chrono::duration_cast<std::chrono::milliseconds>(tomorrow - 20s - wall_));
}

TEST_F(PageLifeTest, AClockChangeOrAShowWakesASleepingPageAndAShowWaitsUntilItIsDrawn) {
  start();
  page_loads();
  page_sleeps();
  app_->events().emit(shell::clock_changed_event, {{"reason", "resumed"}});
  loop_.drain();
  EXPECT_EQ(page_loads()["reasons"], nlohmann::json::array({"clock-changed"}));
  page_sleeps();

  app::show_main_window(*app_, platform::Activation{.timestamp = 42, .token = {}});
  EXPECT_FALSE(window_->is_visible()) << "shown before the page had drawn";
  EXPECT_EQ(page_loads()["reasons"], nlohmann::json::array({"show"}));
  pass(2s);
  EXPECT_FALSE(window_->is_visible());
  call("page_drawn");
  EXPECT_TRUE(window_->is_visible());
  EXPECT_EQ(window_->activation, (platform::Activation{.timestamp = 42, .token = {}}));

  // A page that never draws does not keep the window away for long.
  ASSERT_TRUE(window_->hide());
  page_sleeps();
  app::show_main_window(*app_);
  page_loads();
  pass(4s);
  EXPECT_FALSE(window_->is_visible());
  pass(2s);
  EXPECT_TRUE(window_->is_visible());
}

TEST_F(PageLifeTest, AnEngineThatEndsUnaskedIsLoadedAgainFromTheLastStateLaterEachTime) {
  start();
  page_loads();
  call("page_status", {{"idle", false}, {"state", "before the crash"}});
  window_->lose_page("the web process crashed");
  EXPECT_EQ(life_->phase(), Phase::loading) << "the first loss is loaded again at once";
  const auto woken = page_loads();
  EXPECT_EQ(woken["reasons"], nlohmann::json::array({"crashed"}));
  EXPECT_EQ(woken["state"], "before the crash");
  window_->lose_page("the web process crashed");
  EXPECT_EQ(life_->phase(), Phase::lost);
  pass(4s);
  EXPECT_FALSE(window_->has_page());
  pass(2s);
  EXPECT_TRUE(window_->has_page());
  // A page that then stays up for a while has stopped crashing: the next loss is loaded at once.
  page_loads();
  pass(601s);
  window_->lose_page("the web process crashed");
  EXPECT_TRUE(window_->has_page());
  EXPECT_EQ(app::reload_delay(3), 30s);
  EXPECT_EQ(app::reload_delay(9), 300s);
}

TEST_F(PageLifeTest, WhileThePageSleepsTheHostAnswersTheTrayItself) {
  start();
  page_loads();
  call("update_tray_menu_item_title",
       {{"quit", "Quit"}, {"show", "Show"}, {"tooltip", "T"}, {"switch", "Switch to dark"}});
  call("remember_switch_captions", {{"whileLight", "Switch to dark"}, {"whileDark", "Switch to light"}});
  page_sleeps();
  auto* tray = platform::null_backend::current_tray();
  ASSERT_NE(tray, nullptr);

  // The mode changes without the page: the caption follows it.
  ASSERT_TRUE(loop_.colour_scheme_watch);
  loop_.colour_scheme_watch(true);
  loop_.drain();
  const auto& items = tray->menu().entries;
  ASSERT_EQ(items.size(), 4U);
  EXPECT_EQ(std::get<platform::MenuItem>(items[1]).caption, "Switch to light");

  // The tray's switch is made by the host, as for another launch, and wakes nothing.
  auto& registry = platform::null_backend::colour_registry();
  registry.reset();
  app::handle_menu_event(*app_, "switch");
  for (int i = 0; i < 200 && registry.writes.size() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(registry.writes.size(), 2U);
  EXPECT_EQ(life_->phase(), Phase::asleep);

  // Quit ends the program now, not after the page's grace.
  app::handle_menu_event(*app_, "quit");
  EXPECT_EQ(loop_.exit_requested(), 0);
}

TEST(NextMomentAt, TheLocalClockOfTheDayWithItsChanges) {
  const ScopedTimeZone berlin("Europe/Berlin");
  using std::chrono::sys_days;
  using std::chrono::year;
  const auto at = [](std::chrono::year_month_day day, std::chrono::seconds utc) { return sys_days{day} + utc; };
  const struct {
    Schedule schedule;
    std::chrono::sys_seconds now;
    std::optional<std::chrono::sys_seconds> moment;
    bool dark;
  } cases[] = {
      // 08:00 CET is 07:00 UTC; after it, 19:00 CET is 18:00 UTC.
      {{true, "8:00", "19:00"}, at(year{2027} / 1 / 4, 6h), at(year{2027} / 1 / 4, 7h), false},
      {{true, "8:00", "19:00"}, at(year{2027} / 1 / 4, 7h), at(year{2027} / 1 / 4, 18h), true},
      // After the dark moment, tomorrow's light one.
      {{true, "8:00", "19:00"}, at(year{2027} / 1 / 4, 20h), at(year{2027} / 1 / 5, 7h), false},
      // Over the spring change (28 March 2027, 02:00 CET → 03:00 CEST): 08:00 is then 06:00 UTC.
      {{true, "8:00", "19:00"}, at(year{2027} / 3 / 27, 19h), at(year{2027} / 3 / 28, 6h), false},
      // A moment in the hour the clock skips comes when the clock has gone past it.
      {{true, "2:30", "19:00"}, at(year{2027} / 3 / 27, 19h), at(year{2027} / 3 / 28, 1h + 30min), false},
      // Equal moments: the dark one stands; switching off or no readable moment: none.
      {{true, "9:00", "9:00"}, at(year{2027} / 1 / 4, 6h), at(year{2027} / 1 / 4, 8h), true},
      {{false, "8:00", "19:00"}, at(year{2027} / 1 / 4, 6h), std::nullopt, false},
      {{true, "", "nope"}, at(year{2027} / 1 / 4, 6h), std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto next = app::next_moment_at(c.schedule, c.now);
    const std::string label =
        c.schedule.light + "-" + c.schedule.dark + " at " + std::to_string(c.now.time_since_epoch().count());
    ASSERT_EQ(next.has_value(), c.moment.has_value()) << label;
    if (!next) continue;
    EXPECT_EQ(next->at, *c.moment) << label;
    EXPECT_EQ(next->dark, c.dark) << label;
  }
}

// A switch another launch asks for while the page starts waits until the page listens to such
// switches (after its start has applied the due mode), so that the start does not undo it; the
// launch hears how it ended only then. A page that listens already, or none at all, has it at
// once; a page that never listens has it after the limit.
TEST_F(PageLifeTest, AnotherLaunchsSwitchWaitsUntilThePageListensToIt) {
  auto& registry = platform::null_backend::colour_registry();
  registry.reset();
  std::atomic<int> answered = 0;
  const auto send = [&](const char* command) {
    app::switch_from_command_line(*app_, command, [&](const std::expected<void, std::string>& outcome) {
      EXPECT_TRUE(outcome) << outcome.error();
      ++answered;
    });
  };
  const auto wait_for = [&](int count) {
    for (int i = 0; i < 200 && answered < count; ++i) {
      loop_.drain();
      std::this_thread::sleep_for(5ms);
    }
    return answered.load();
  };
  const auto written = [&] {
    const std::lock_guard lock(registry.mutex);
    return registry.writes.size();
  };
  start();
  page_loads();
  send("dark");
  pass(5s);
  EXPECT_EQ(wait_for(1), 0);
  EXPECT_EQ(written(), 0U);
  // The page has applied the due mode and listens now.
  ASSERT_TRUE(app_->events().listen(*window_, app::command_line_switch_event, 7));
  pass(1s);
  EXPECT_EQ(wait_for(1), 1);
  EXPECT_EQ(written(), 2U);
  send("light");
  EXPECT_EQ(wait_for(2), 2);

  // A page that never listens to it gets it after 30 s.
  app_->events().forget(*window_);
  page_loads();
  send("dark");
  pass(29s);
  EXPECT_EQ(wait_for(3), 2);
  pass(1s);
  EXPECT_EQ(wait_for(3), 3);
  EXPECT_EQ(written(), 6U);
}

}  // namespace
}  // namespace dusklight
