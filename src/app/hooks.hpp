#pragma once
// The user's switch hooks: after each switch of the colour mode the host runs every program in
// the user's hooks folder, in name order, with the new mode ("light" or "dark") as its one
// argument and in DUSKLIGHT_MODE (its own path in DUSKLIGHT_HOOK), each for a limited time. What each did goes to the
// log.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "shell/logging.hpp"

namespace dusklight::app {

// How long one hook may run before it is ended: the build setting DUSKLIGHT_HOOK_TIME_LIMIT
// (30 s; test builds shorten it).
std::chrono::milliseconds hook_time_limit();

// Where the lines about the hooks go: the log in the running instance, standard error in a launch
// that switched by itself.
using HookReport = std::function<void(shell::LogLevel level, const std::string& line)>;

// The platform's side of running hooks; tests hand in their own.
struct HookPlatform {
  std::function<std::expected<std::filesystem::path, std::string>()> folder = platform::hooks_folder;
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> check_folder =
      platform::check_hooks_folder;
  std::function<platform::HookFile(const std::filesystem::path&)> open = platform::open_hook_file;
  std::function<std::expected<platform::ProcessOutcome, std::string>(
      const platform::HookFile&, const std::vector<std::string>&,
      const std::vector<std::pair<std::string, std::string>>&, std::chrono::milliseconds)>
      run = platform::run_program;
};

// Whether a file of the hooks folder is left out by its name alone, as Debian's run-parts leaves
// it out: a hidden file, an editor's backup or autosave, a package manager's kept copy.
bool is_skipped_hook_name(const std::string& name);

// Runs the hooks for the mode now in force, one after another, and returns when the last has
// ended. A hook that fails, hangs or cannot start never keeps the next one from running.
void run_switch_hooks(bool dark, std::chrono::milliseconds limit, const HookReport& report,
                      const HookPlatform& platform = {});

// Runs the hooks of each switch on a thread of their own, so that no hook holds up a switch. While
// hooks run, only the latest switch waits its turn: a switch made meanwhile replaces the one that
// waited, whose hooks never run, and a switch back to the mode whose hooks are running waits for
// nothing. So a burst of switches runs the hooks of the mode that stays, once. Registered with the
// application; a hook still running when the program ends is left to finish.
class SwitchHooks {
 public:
  SwitchHooks(std::chrono::milliseconds limit, HookReport report, HookPlatform platform = {});
  ~SwitchHooks();
  SwitchHooks(const SwitchHooks&) = delete;
  SwitchHooks& operator=(const SwitchHooks&) = delete;

  // Queues the hooks of a switch to `dark` (true) or light. Any thread.
  void after_switch(bool dark);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable woken;
    std::optional<bool> waiting;  // the mode of the switch whose hooks run next
    std::optional<bool> running;  // the mode whose hooks run now
    bool ended = false;
  };
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

// The report of the running instance: a record of the log, target "dusklight::app::hooks".
HookReport log_hook_report();

}  // namespace dusklight::app
