#pragma once
// The page's life beside the host. The page makes every decision, but it stays loaded only while
// it has work: hidden and idle, it hands the host its state and the host ends it, web engine and
// all. What must outlive it stays here: the page's state, the schedule's next moment and the
// tray's captions. The host loads the page again, hidden, when there is work: shortly before a
// moment, when the clock changed, and when the window is to be shown. A web engine that ends
// unasked is a page that fell asleep without its last words: the host says so in the log and
// loads it again from the state it last received, a little later each time it keeps ending.
//
// The page's side of it, in order:
//   take_page_state           the first call of every page: a start, or a wake with the reasons
//                             and the state handed over before
//   page_status {idle, state} whenever its work or its state changes
//   event "page-sleep" {ticket}, from the host once the page may sleep; the page answers
//   page_sleep {ticket, state, due}
//                             when it still has no work, and is ended; the host refuses an
//                             answer when anything was sent to the page after it asked. `due` is
//                             when the page's next task fires (ms since 1970, 0 for none), which
//                             the alarm follows: the page knows a moment it has handled today
//   page_drawn                a page woken to be shown has drawn its view: the window comes up

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/schedule.hpp"
#include "platform/event_loop.hpp"
#include "platform/window.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"

namespace dusklight::app {

// Why the host loads the page again; the names are the page's.
enum class WakeReason : std::uint8_t { moment, clock_changed, show, crashed };
std::string_view wake_reason_name(WakeReason reason);

struct PageLifeTimes {
  // The window hidden this long (since the program started, for a window that starts hidden)
  // before the page may sleep: a quick show again stays cheap.
  std::chrono::milliseconds grace{std::chrono::seconds{60}};
  // The page idle this long before it is asked.
  std::chrono::milliseconds settle{std::chrono::seconds{5}};
  // Woken this long before a moment, so that the page's own task fires on time.
  std::chrono::milliseconds lead{std::chrono::seconds{20}};
  // How long a page that was asked has to answer.
  std::chrono::milliseconds answer{std::chrono::seconds{5}};
  // How long a show waits for the woken page to draw before the window comes up anyway.
  std::chrono::milliseconds drawn{std::chrono::seconds{5}};
  // A page that stayed up this long has stopped crashing.
  std::chrono::milliseconds stable{std::chrono::minutes{10}};
  // How long a task held for the page waits at most for the page to listen.
  std::chrono::milliseconds held{std::chrono::seconds{30}};
};

// How long the page waits before it is loaded again after its engine ended unasked, by how many
// times that happened since it last stayed up: at once the first time, then later and later.
std::chrono::milliseconds reload_delay(int losses);

class PageLife {
 public:
  using WallClock = std::function<std::chrono::sys_seconds()>;
  enum class Phase : std::uint8_t {
    loading,  // a page is loading and has not taken its state yet
    awake,    // the page runs
    ending,   // the page said its last words; it is ended on the next turn of the loop
    asleep,   // no page; the alarm is set
    lost,     // no page: its engine ended unasked, and it is loaded again after a while
  };

  PageLife(shell::Application& app, PageLifeTimes times = {}, WallClock wall = {});
  ~PageLife();
  PageLife(const PageLife&) = delete;
  PageLife& operator=(const PageLife&) = delete;

  // Starts following the window `main` and the events sent to its page, with the schedule last
  // kept (it may be none). The page of the program's start is loading. UI thread, once, after
  // the setup routine.
  void start(std::optional<Schedule> schedule);

  // --- what the page says (its commands), on the UI thread ---
  // Answers {woken, reasons, state}: a page the host loaded to wake it gets the reasons and the
  // state last handed over (null when none came); any other page is a start.
  nlohmann::json take_state();
  void status(bool idle, std::string state);
  // The page's last words; an error when the host keeps it after all (anything was sent to it
  // after it was asked, or the window came up).
  std::expected<void, std::string> sleep(std::uint64_t ticket, std::string state,
                                         std::optional<std::chrono::sys_time<std::chrono::milliseconds>> due = {});
  void drawn();

  // --- what the host does, on the UI thread ---
  // The schedule the page arms, each time it gives the host its copy.
  void set_schedule(const Schedule& schedule);
  // A show of the window for the user's `activation`: true when it waits for the page, which is
  // loaded first and shown drawn.
  bool defer_show(const platform::Activation& activation);
  // Whether the page is there to hear `event`: it has not said its last words, and listens to it. Without a page the
  // host answers the tray itself.
  [[nodiscard]] bool hears(std::string_view event);
  // Runs `task` once the page hears `event`: at once when it does, or when no page is there to
  // hear it (it sleeps or was lost); a page that is loading, or has not listened yet, gets it when
  // it listens (the page of the program's start listens to another launch's switches once it has
  // applied the due mode), or after `held` at the latest. UI thread.
  void when_heard(std::string event, std::function<void()> task);
  // No page runs, or the one that runs is being ended.
  [[nodiscard]] bool page_gone() const;
  [[nodiscard]] Phase phase() const { return phase_; }
  [[nodiscard]] std::uint64_t ticket() const { return ticket_.load(); }

 private:
  void on_event(std::string_view event, const nlohmann::json& payload);
  void on_visibility(bool visible);
  void on_lost(const std::string& why);
  void wake(WakeReason reason);
  void load();
  void fall_asleep();
  void arm_alarm();
  void evaluate();
  void ask();
  void put_up_captions(bool dark);
  void run_heard();
  [[nodiscard]] platform::Window* window() const;
  [[nodiscard]] std::chrono::sys_seconds now() const;
  std::unique_ptr<platform::Timer> after(std::chrono::milliseconds delay, void (PageLife::*step)());

  shell::Application& app_;
  PageLifeTimes times_;
  WallClock wall_;
  Phase phase_ = Phase::loading;
  std::optional<Schedule> schedule_;
  // The page's state as it last handed it over: opaque text, given back as it came.
  std::optional<std::string> state_;
  // When the sleeping page's next task fires, as it said in its last words.
  std::optional<std::chrono::sys_time<std::chrono::milliseconds>> due_;
  // A page loaded to wake it takes these with its state; a page that loads by itself is a start.
  bool expect_wake_ = false;
  std::set<WakeReason> reasons_;
  // Raised by everything sent to the page (its log records aside): an answer to an older ask is
  // refused, since the page may not have heard what came after it.
  std::atomic<std::uint64_t> ticket_{0};
  std::optional<std::uint64_t> asked_;
  bool idle_ = false;
  bool settled_ = false;
  bool grace_passed_ = false;
  int losses_ = 0;
  std::optional<platform::Activation> pending_show_;
  std::unique_ptr<platform::Timer> grace_timer_;
  std::unique_ptr<platform::Timer> settle_timer_;
  std::unique_ptr<platform::Timer> wait_timer_;
  std::unique_ptr<platform::Timer> answer_timer_;
  std::unique_ptr<platform::Timer> alarm_timer_;
  std::unique_ptr<platform::Timer> reload_timer_;
  std::unique_ptr<platform::Timer> stable_timer_;
  std::unique_ptr<platform::Timer> show_timer_;
  struct Held {
    std::string event;
    std::function<void()> task;
    std::shared_ptr<bool> expired;
    std::unique_ptr<platform::Timer> limit;
  };
  std::vector<Held> held_;
  std::unique_ptr<platform::Timer> held_timer_;
};

// The page's commands of its life: take_page_state, page_status {idle, state}, page_sleep
// {ticket, state, due} and page_drawn, on the UI thread; and remember_switch_captions {whileLight,
// whileDark}, the tray's "switch" caption for each mode, which the host puts up itself when the
// mode changes while the page sleeps.
std::vector<shell::Command> page_life_commands();

}  // namespace dusklight::app
