#include "app/page_life.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "app/tray.hpp"
#include "platform/clock.hpp"
#include "shell/facilities.hpp"
#include "shell/logging.hpp"

namespace dusklight::app {

namespace {

constexpr std::string_view log_target = "dusklight::app::page_life";
constexpr std::string_view main_label = "main";
constexpr std::string_view sleep_event = "page-sleep";
constexpr std::string_view colour_scheme_event = "colour-scheme-changed";

std::chrono::sys_seconds system_now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string seconds_text(std::chrono::milliseconds delay) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) + " s";
}

}  // namespace

std::string_view wake_reason_name(WakeReason reason) {
  switch (reason) {
    case WakeReason::moment:
      return "moment";
    case WakeReason::clock_changed:
      return "clock-changed";
    case WakeReason::show:
      return "show";
    case WakeReason::crashed:
      return "crashed";
  }
  return "unknown";
}

std::chrono::milliseconds reload_delay(int losses) {
  using std::chrono::seconds;
  static constexpr std::array<std::chrono::milliseconds, 5> delays{seconds{0}, seconds{0}, seconds{5}, seconds{30},
                                                                   seconds{300}};
  return delays[static_cast<std::size_t>(std::clamp(losses, 0, static_cast<int>(delays.size()) - 1))];
}

PageLife::PageLife(shell::Application& app, PageLifeTimes times, WallClock wall)
    : app_(app), times_(times), wall_(wall ? std::move(wall) : WallClock(system_now)) {}

PageLife::~PageLife() {
  app_.events().observe({});
  app_.watch_pages({});
}

platform::Window* PageLife::window() const { return app_.get_window(main_label); }

std::chrono::sys_seconds PageLife::now() const { return wall_(); }

std::unique_ptr<platform::Timer> PageLife::after(std::chrono::milliseconds delay, void (PageLife::*step)()) {
  return app_.loop().start_timer(delay, [this, step] { (this->*step)(); });
}

void PageLife::start(std::optional<Schedule> schedule) {
  schedule_ = std::move(schedule);
  // Everything sent to the page but its log records raises the ticket, on whatever thread sends
  // it; the rest is for the UI thread.
  app_.events().observe([this](std::string_view event, const nlohmann::json& payload) {
    if (event == "log" || event == sleep_event) return;
    ++ticket_;
    if (event != colour_scheme_event && event != shell::clock_changed_event) return;
    app_.loop().post([this, event = std::string(event), payload] { on_event(event, payload); });
  });
  app_.watch_pages({
      .on_visibility_changed =
          [this](platform::Window& window, bool visible) {
            if (window.label() == main_label) on_visibility(visible);
          },
      .on_page_lost =
          [this](platform::Window& window, const std::string& why) {
            if (window.label() == main_label) on_lost(why);
          },
  });
  // A window that starts hidden has been hidden since the start.
  if (platform::Window* main = window(); main != nullptr && !main->is_visible()) on_visibility(false);
}

void PageLife::on_event(std::string_view event, const nlohmann::json& payload) {
  if (event == colour_scheme_event) {
    const auto dark = payload.find("dark");
    if (page_gone() && dark != payload.end() && dark->is_boolean()) put_up_captions(dark->get<bool>());
    return;
  }
  // A clock change while the page is away: it is woken to catch up. A page of the start that is
  // still loading arms its tasks from the clock as it is anyway.
  if (page_gone() || (phase_ == Phase::loading && expect_wake_)) wake(WakeReason::clock_changed);
}

void PageLife::on_visibility(bool visible) {
  grace_passed_ = false;
  if (visible) {
    grace_timer_.reset();
    wait_timer_.reset();
    return;
  }
  grace_timer_ = app_.loop().start_timer(times_.grace, [this] {
    grace_passed_ = true;
    evaluate();
  });
}

void PageLife::status(bool idle, std::string state) {
  if (!state.empty()) state_ = std::move(state);
  if (phase_ != Phase::awake || idle == idle_) return;
  idle_ = idle;
  settled_ = false;
  wait_timer_.reset();
  if (!idle) {
    settle_timer_.reset();
    return;
  }
  settle_timer_ = app_.loop().start_timer(times_.settle, [this] {
    settled_ = true;
    evaluate();
  });
}

void PageLife::evaluate() {
  platform::Window* main = window();
  if (phase_ != Phase::awake || asked_ || main == nullptr || main->is_visible() || !grace_passed_ || !idle_ ||
      !settled_) {
    return;
  }
  // Not just before a moment, nor just at it: the page would be woken again at once, or be ended
  // as its task fires. It is asked once the moment has passed and its task had the time to run.
  if (schedule_) {
    const auto current = now();
    const auto settle = std::chrono::duration_cast<std::chrono::seconds>(times_.settle);
    if (const auto next = next_moment_at(*schedule_, current - settle);
        next && next->at - current < times_.lead + times_.settle) {
      wait_timer_ = after(std::chrono::duration_cast<std::chrono::milliseconds>(next->at - current) + times_.settle,
                          &PageLife::evaluate);
      return;
    }
  }
  ask();
}

void PageLife::ask() {
  asked_ = ticket_.load();
  app_.events().emit_to(main_label, sleep_event, nlohmann::json{{"ticket", *asked_}});
  answer_timer_ = app_.loop().start_timer(times_.answer, [this] {
    // No answer: the page is busy after all, or cannot say. It is asked again once it has settled.
    asked_.reset();
    settled_ = false;
    if (idle_) {
      settle_timer_ = app_.loop().start_timer(times_.settle, [this] {
        settled_ = true;
        evaluate();
      });
    }
  });
}

std::expected<void, std::string> PageLife::sleep(std::uint64_t ticket, std::string state,
                                                 std::optional<std::chrono::sys_time<std::chrono::milliseconds>> due) {
  const auto asked = std::exchange(asked_, std::nullopt);
  answer_timer_.reset();
  if (phase_ != Phase::awake) return std::unexpected("the page is not awake");
  platform::Window* main = window();
  std::string refusal;
  if (!asked || ticket != *asked || ticket != ticket_.load()) {
    refusal = "the host sent the page more after it asked";
  } else if (main == nullptr || main->is_visible()) {
    refusal = "the window is shown";
  }
  if (!refusal.empty()) {
    // The page goes on, and is asked again once it has been idle a while.
    idle_ = false;
    settled_ = false;
    return std::unexpected("the host keeps the page: " + refusal);
  }
  state_ = std::move(state);
  due_ = due;
  phase_ = Phase::ending;
  // Not from inside the page's own message: the webview that sent it is still answering it.
  app_.loop().post([this] { fall_asleep(); });
  return {};
}

void PageLife::fall_asleep() {
  if (phase_ != Phase::ending) return;
  settle_timer_.reset();
  wait_timer_.reset();
  stable_timer_.reset();
  idle_ = false;
  settled_ = false;
  if (platform::Window* main = window()) app_.end_page(*main);
  phase_ = Phase::asleep;
  // Whatever asked for the page while it said goodbye wakes it again.
  if (!reasons_.empty()) {
    load();
    return;
  }
  arm_alarm();
}

void PageLife::arm_alarm() {
  alarm_timer_.reset();
  const auto current = now();
  auto next = schedule_ ? next_moment_at(*schedule_, current) : std::nullopt;
  // The page's own word is better: a moment it has handled today (sun mode moves a moment it
  // switched at a little later) fires tomorrow, where the schedule reads today.
  const auto due = std::exchange(due_, std::nullopt);
  if (next && schedule_ && due && *due > current) {
    const auto page_next =
        next_moment_at(*schedule_, std::chrono::floor<std::chrono::seconds>(*due) - std::chrono::seconds{1});
    if (page_next && page_next->at > next->at) next = page_next;
  }
  if (!next) {
    shell::log_info(log_target, "the page sleeps; no moment is ahead");
    return;
  }
  const auto wake_at = next->at - std::chrono::duration_cast<std::chrono::seconds>(times_.lead);
  const std::string moment = std::string(next->dark ? "dark" : "light") + " moment at " + next->clock;
  if (wake_at <= current) {
    wake(WakeReason::moment);
    return;
  }
  shell::log_info(log_target, "the page sleeps until " + platform::local_time_text(wake_at) + ", before the " + moment);
  alarm_timer_ = app_.loop().start_timer(std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - current),
                                         [this] { wake(WakeReason::moment); });
}

void PageLife::wake(WakeReason reason) {
  switch (phase_) {
    case Phase::awake:
      return;
    case Phase::loading:
      // A page of the program's start does all of it anyway.
      if (expect_wake_) reasons_.insert(reason);
      return;
    case Phase::ending:
      reasons_.insert(reason);
      return;
    case Phase::asleep:
    case Phase::lost:
      reasons_.insert(reason);
      load();
      return;
  }
}

void PageLife::load() {
  alarm_timer_.reset();
  reload_timer_.reset();
  platform::Window* main = window();
  if (main == nullptr) return;
  std::string why;
  for (const auto reason : reasons_) why += (why.empty() ? "" : ", ") + std::string(wake_reason_name(reason));
  shell::log_info(log_target, "waking the page (" + why + ")");
  expect_wake_ = true;
  phase_ = Phase::loading;
  idle_ = false;
  settled_ = false;
  if (auto loaded = app_.load_page(*main); !loaded) on_lost("it could not be loaded: " + loaded.error());
}

nlohmann::json PageLife::take_state() {
  nlohmann::json answer = {{"woken", false}, {"reasons", nlohmann::json::array()}, {"state", nullptr}};
  if (expect_wake_) {
    answer["woken"] = true;
    for (const auto reason : reasons_) answer["reasons"].push_back(wake_reason_name(reason));
    if (state_) answer["state"] = *state_;
  }
  expect_wake_ = false;
  reasons_.clear();
  phase_ = Phase::awake;
  idle_ = false;
  settled_ = false;
  asked_.reset();
  stable_timer_ = app_.loop().start_timer(times_.stable, [this] { losses_ = 0; });
  return answer;
}

void PageLife::drawn() {
  if (!pending_show_) return;
  show_timer_.reset();
  shell::log_info(log_target, "the page has drawn; the window comes up");
  const platform::Activation activation = *pending_show_;
  pending_show_.reset();
  bring_forward(app_, activation);
}

void PageLife::set_schedule(const Schedule& schedule) {
  schedule_ = schedule;
  if (phase_ == Phase::asleep || phase_ == Phase::lost) {
    arm_alarm();
  } else if (phase_ == Phase::awake) {
    wait_timer_.reset();
    evaluate();
  }
}

bool PageLife::defer_show(const platform::Activation& activation) {
  if (phase_ == Phase::awake || (phase_ == Phase::loading && !expect_wake_)) return false;
  pending_show_ = activation;
  show_timer_ = app_.loop().start_timer(times_.drawn, [this] {
    if (!pending_show_) return;
    shell::log_warn(log_target,
                    "the page was not drawn within " + seconds_text(times_.drawn) + "; the window comes up as it is");
    bring_forward(app_, *std::exchange(pending_show_, std::nullopt));
  });
  wake(WakeReason::show);
  return true;
}

bool PageLife::hears(std::string_view event) {
  platform::Window* main = window();
  return !page_gone() && main != nullptr && app_.events().has_listener(*main, event);
}

void PageLife::when_heard(std::string event, std::function<void()> task) {
  if (page_gone() || hears(event)) {
    task();
    return;
  }
  auto expired = std::make_shared<bool>(false);
  auto limit = app_.loop().start_timer(times_.held, [this, expired] {
    *expired = true;
    run_heard();
  });
  held_.push_back({std::move(event), std::move(task), std::move(expired), std::move(limit)});
  run_heard();
}

// Looks again every 100 ms while anything is held: a page's listening is told to no one.
void PageLife::run_heard() {
  std::vector<std::function<void()>> due;
  std::erase_if(held_, [&](Held& held) {
    if (!page_gone() && !hears(held.event) && !*held.expired) return false;
    due.push_back(std::move(held.task));
    return true;
  });
  held_timer_ = held_.empty() ? nullptr : after(std::chrono::milliseconds(100), &PageLife::run_heard);
  for (auto& task : due) task();
}

bool PageLife::page_gone() const { return phase_ == Phase::ending || phase_ == Phase::asleep || phase_ == Phase::lost; }

void PageLife::on_lost(const std::string& why) {
  if (phase_ == Phase::asleep || phase_ == Phase::ending) return;
  phase_ = Phase::lost;
  asked_.reset();
  answer_timer_.reset();
  settle_timer_.reset();
  wait_timer_.reset();
  stable_timer_.reset();
  idle_ = false;
  settled_ = false;
  expect_wake_ = false;
  reasons_.insert(WakeReason::crashed);
  const auto delay = reload_delay(++losses_);
  shell::log_warn(log_target, "the page's web engine ended unasked (" + why + "); loading the page again" +
                                  (delay.count() == 0 ? std::string() : " in " + seconds_text(delay)) +
                                  " from the state it last handed over");
  if (delay.count() == 0) {
    load();
    return;
  }
  reload_timer_ = app_.loop().start_timer(delay, [this] { load(); });
  // A moment that comes first wakes it for the moment.
  arm_alarm();
}

void PageLife::put_up_captions(bool dark) {
  auto& state = app_.state<AppState>();
  const TrayCaptions captions = state.captions;
  if (!captions.given || !captions.switch_given) return;
  update_tray_menu_item_title(app_, captions.quit, captions.show, captions.tooltip,
                              dark ? captions.switch_while_dark : captions.switch_while_light);
}

std::vector<shell::Command> page_life_commands() {
  using shell::ArgType;
  using shell::RunOn;
  using Result = std::expected<nlohmann::json, std::string>;
  const auto life = [](shell::Application& app) -> PageLife* { return app.try_state<PageLife>(); };
  static constexpr std::string_view not_kept = "this host keeps no page life";
  return {
      {.name = "take_page_state",
       .args = {},
       .run_on = RunOn::ui_thread,
       .body = [life](shell::Application& app, const nlohmann::json&) -> Result {
         PageLife* kept = life(app);
         if (kept == nullptr)
           return nlohmann::json{{"woken", false}, {"reasons", nlohmann::json::array()}, {"state", nullptr}};
         return kept->take_state();
       }},
      {.name = "page_status",
       .args = {{"idle", ArgType::boolean}, {"state", ArgType::string}},
       .run_on = RunOn::ui_thread,
       .body = [life](shell::Application& app, const nlohmann::json& args) -> Result {
         PageLife* kept = life(app);
         if (kept == nullptr) return std::unexpected(std::string(not_kept));
         kept->status(args.at("idle").get<bool>(), args.at("state").get<std::string>());
         return nullptr;
       }},
      {.name = "page_sleep",
       .args = {{"ticket", ArgType::count}, {"state", ArgType::string}, {"due", ArgType::count}},
       .run_on = RunOn::ui_thread,
       .body = [life](shell::Application& app, const nlohmann::json& args) -> Result {
         PageLife* kept = life(app);
         if (kept == nullptr) return std::unexpected(std::string(not_kept));
         std::optional<std::chrono::sys_time<std::chrono::milliseconds>> due;
         if (const auto ms = args.at("due").get<std::uint64_t>(); ms != 0) {
           due = std::chrono::sys_time<std::chrono::milliseconds>{
               std::chrono::milliseconds{static_cast<std::chrono::milliseconds::rep>(ms)}};
         }
         auto slept = kept->sleep(args.at("ticket").get<std::uint64_t>(), args.at("state").get<std::string>(), due);
         if (!slept) return std::unexpected(slept.error());
         return nullptr;
       }},
      {.name = "page_drawn",
       .args = {},
       .run_on = RunOn::ui_thread,
       .body = [life](shell::Application& app, const nlohmann::json&) -> Result {
         if (PageLife* kept = life(app)) kept->drawn();
         return nullptr;
       }},
      {.name = "remember_switch_captions",
       .args = {{"whileLight", ArgType::string}, {"whileDark", ArgType::string}},
       .run_on = RunOn::ui_thread,
       .body = [](shell::Application& app, const nlohmann::json& args) -> Result {
         auto& captions = app.state<AppState>().captions;
         captions.switch_while_light = args.at("whileLight").get<std::string>();
         captions.switch_while_dark = args.at("whileDark").get<std::string>();
         captions.switch_given = true;
         return nullptr;
       }},
  };
}

}  // namespace dusklight::app
