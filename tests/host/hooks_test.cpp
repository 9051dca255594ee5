// The switch hooks' order, arguments, skips and reports, with the platform's side played by a
// fake over a real folder; the real processes are the system tests' matter.

#include "app/hooks.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <fstream>
#include <future>

namespace dusklight::app {
namespace {

using platform::HookFileKind;
using platform::ProcessOutcome;

struct HookRun {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

ProcessOutcome exited(int code, std::string output = "") {
  ProcessOutcome outcome;
  outcome.exit_code = code;
  outcome.output = std::move(output);
  return outcome;
}

ProcessOutcome signalled(int signal, bool timed_out = false) {
  ProcessOutcome outcome;
  outcome.signal = signal;
  outcome.timed_out = timed_out;
  return outcome;
}

class HooksTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("dusklight-hooks-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void add(const std::string& name, HookFileKind kind, std::expected<ProcessOutcome, std::string> outcome = {}) {
    std::ofstream(folder_ / name) << name;
    kinds_[name] = kind;
    outcomes_[name] = std::move(outcome);
  }

  HookPlatform platform() {
    return {
        .folder = [this]() -> std::expected<std::filesystem::path, std::string> { return folder_; },
        .check_folder = [this](const std::filesystem::path&) { return folder_check_; },
        .open =
            [this](const std::filesystem::path& file) {
              return platform::HookFile(kinds_.at(file.filename().string()), file);
            },
        .run =
            [this](const platform::HookFile& file, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds limit) {
              const std::lock_guard lock(mutex_);
              EXPECT_EQ(limit, std::chrono::milliseconds(1500));
              runs_.push_back({file.path().filename().string(), args, env});
              return outcomes_.at(file.path().filename().string());
            },
    };
  }

  HookReport report() {
    return [this](shell::LogLevel level, const std::string& line) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(std::string(shell::log_level_name(level)) + " " + line);
    };
  }

  std::filesystem::path folder_;
  std::expected<void, std::string> folder_check_;
  std::map<std::string, HookFileKind> kinds_;
  std::map<std::string, std::expected<ProcessOutcome, std::string>> outcomes_;
  std::mutex mutex_;
  std::vector<HookRun> runs_;
  std::vector<std::string> lines_;
};

TEST_F(HooksTest, EveryRunnableHookRunsInNameOrderWhateverTheOthersDid) {
  add("20-editor", HookFileKind::runnable, exited(0, "reloaded\nall\n"));
  add("10-terminal", HookFileKind::runnable, exited(0));
  add("15-notes.txt", HookFileKind::not_a_program);
  add("30-fails", HookFileKind::runnable, exited(3, "no such theme"));
  add("40-hangs", HookFileKind::runnable, signalled(15, true));
  add("50-shared", HookFileKind::writable_by_others);
  add("60-foreign", HookFileKind::not_owned);
  add("70-gone", HookFileKind::runnable, std::unexpected(std::string("cannot start it: No such file or directory")));
  add("80-last", HookFileKind::runnable, signalled(9));
  // Never opened: an editor's backups and autosaves, hidden files, a package manager's copies.
  for (const auto* skipped : {"20-editor~", ".20-editor.swp", "#20-editor#", ".hidden", "10-terminal.dpkg-old"}) {
    std::ofstream(folder_ / skipped) << skipped;
  }

  run_switch_hooks(true, std::chrono::milliseconds(1500), report(), platform());

  std::vector<std::string> names;
  for (const auto& run : runs_) {
    names.push_back(run.name);
    EXPECT_EQ(run.args, std::vector<std::string>{"dark"});
    EXPECT_EQ(run.env, (std::vector<std::pair<std::string, std::string>>{
                           {"DUSKLIGHT_MODE", "dark"}, {"DUSKLIGHT_HOOK", (folder_ / run.name).string()}}));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"10-terminal", "20-editor", "30-fails", "40-hangs", "70-gone", "80-last"}));
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "INFO hook 10-terminal (dark) ended with exit status 0",
                        "INFO hook 20-editor (dark) ended with exit status 0; output: reloaded\\nall",
                        "WARN hook 30-fails (dark) ended with exit status 3; output: no such theme",
                        "WARN hook 40-hangs (dark) was ended after its time limit of 1.5 s",
                        "WARN hook 50-shared skipped: others may write to it",
                        "WARN hook 60-foreign skipped: it belongs to another user",
                        "WARN hook 70-gone (dark) did not run: cannot start it: No such file or directory",
                        "WARN hook 80-last (dark) was ended by signal 9",
                    }));
}

TEST_F(HooksTest, AFolderOthersMayChangeRunsNoneAndSaysWhy) {
  add("10-terminal", HookFileKind::runnable, exited(0));
  folder_check_ = std::unexpected(std::string("others may write to /home/shared"));
  run_switch_hooks(true, std::chrono::milliseconds(1500), report(), platform());
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(lines_, std::vector<std::string>{"WARN the hooks in " + folder_.string() +
                                             " are not run: others may write to /home/shared"});
}

TEST_F(HooksTest, NoFolderIsNoHooks) {
  std::filesystem::remove_all(folder_);
  run_switch_hooks(false, std::chrono::milliseconds(1500), report(), platform());
  EXPECT_TRUE(runs_.empty());
  EXPECT_TRUE(lines_.empty());
}

// The hooks of each switch run on a thread of their own: queuing them never waits for a hook,
// however long it takes. While one switch's hooks run, only the latest switch waits: each one
// made meanwhile replaces the one before, and a switch back to the running mode leaves nothing.
TEST_F(HooksTest, SwitchesMadeWhileHooksRunLeaveOnlyTheLatestToRun) {
  struct Case {
    std::vector<bool> while_running;
    std::vector<std::string> modes;
  };
  const std::vector<Case> cases{
      {{}, {"dark"}},
      {{false}, {"dark", "light"}},
      {{false, true, false, true, false}, {"dark", "light"}},
      {{false, true}, {"dark"}},
      {{true}, {"dark"}},
  };
  for (const auto& [while_running, modes] : cases) {
    runs_.clear();
    lines_.clear();
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> ran = 0;
    auto fake = platform();
    add("hook", HookFileKind::runnable, exited(0));
    const auto real_run = fake.run;
    fake.run = [&, real_run](const auto& file, const auto& args, const auto& env, auto limit) {
      if (ran++ == 0) {
        started.set_value();
        released.wait();
      }
      return real_run(file, args, env, limit);
    };
    {
      SwitchHooks hooks(std::chrono::milliseconds(1500), report(), fake);
      hooks.after_switch(true);
      started.get_future().wait();
      for (const bool dark : while_running) hooks.after_switch(dark);
      release.set_value();
      const auto reported = [this] {
        const std::lock_guard lock(mutex_);
        return lines_.size();
      };
      for (int i = 0; i < 500 && reported() < modes.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Anything more would have come by now.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::lock_guard lock(mutex_);
    std::vector<std::string> ran_modes;
    for (const auto& run : runs_) ran_modes.push_back(run.args.at(0));
    EXPECT_EQ(ran_modes, modes) << "after " << while_running.size() << " switches";
  }
}

}  // namespace
}  // namespace dusklight::app
