#include "app/hooks.hpp"

#include <algorithm>
#include <thread>

namespace dusklight::app {

namespace {

constexpr std::string_view log_target = "dusklight::app::hooks";
// Enough of a hook's output for the log to say what went wrong.
constexpr std::size_t logged_output_bytes = 2000;

// The output as one line of the log: trailing blank lines dropped, line ends shown as \n.
std::string output_line(std::string output) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) {
    output.pop_back();
  }
  if (output.empty()) return "";
  std::string line = "; output: ";
  for (std::size_t i = 0; i < output.size() && i < logged_output_bytes; ++i) {
    if (output[i] == '\n') {
      line += "\\n";
    } else if (output[i] != '\r') {
      line += output[i];
    }
  }
  if (output.size() > logged_output_bytes) line += "... (" + std::to_string(output.size()) + " bytes)";
  return line;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto whole = limit.count() / 1000;
  const auto tenths = (limit.count() % 1000) / 100;
  return std::to_string(whole) + (tenths != 0 ? "." + std::to_string(tenths) : "") + " s";
}

void run_one(const std::filesystem::path& file, const std::string& mode, std::chrono::milliseconds limit,
             const HookReport& report, const HookPlatform& platform) {
  const std::string name = file.filename().string();
  const auto hook = platform.open(file);
  switch (hook.kind()) {
    case platform::HookFileKind::not_a_program:
      return;
    case platform::HookFileKind::not_owned:
      report(shell::LogLevel::warn, "hook " + name + " skipped: it belongs to another user");
      return;
    case platform::HookFileKind::writable_by_others:
      report(shell::LogLevel::warn, "hook " + name + " skipped: others may write to it");
      return;
    case platform::HookFileKind::runnable:
      break;
  }
  // A script runs from the file that was checked, so its interpreter names it by its descriptor
  // ($0 is /dev/fd/3); where it lies is told on the side.
  auto outcome = platform.run(hook, {mode}, {{"DUSKLIGHT_MODE", mode}, {"DUSKLIGHT_HOOK", file.string()}}, limit);
  const std::string ran = "hook " + name + " (" + mode + ")";
  if (!outcome) {
    report(shell::LogLevel::warn, ran + " did not run: " + outcome.error());
    return;
  }
  const std::string output = output_line(outcome->output);
  if (outcome->timed_out) {
    report(shell::LogLevel::warn, ran + " was ended after its time limit of " + seconds_text(limit) + output);
  } else if (const auto code = outcome->exit_code; code.has_value()) {
    report(code.value() == 0 ? shell::LogLevel::info : shell::LogLevel::warn,
           ran + " ended with exit status " + std::to_string(code.value()) + output);
  } else {
    report(shell::LogLevel::warn, ran + " was ended by signal " + std::to_string(outcome->signal.value_or(0)) + output);
  }
}

}  // namespace

bool is_skipped_hook_name(const std::string& name) {
  static constexpr std::string_view kept_copies[] = {".dpkg-old", ".dpkg-dist", ".dpkg-new", ".dpkg-tmp",
                                                     ".rpmsave",  ".rpmnew",    ".rpmorig"};
  if (name.empty() || name.starts_with('.') || name.ends_with('~') || name.starts_with('#')) return true;
  return std::any_of(std::begin(kept_copies), std::end(kept_copies),
                     [&](std::string_view ending) { return name.ends_with(ending); });
}

std::chrono::milliseconds hook_time_limit() { return std::chrono::seconds(DUSKLIGHT_HOOK_TIME_LIMIT); }

void run_switch_hooks(bool dark, std::chrono::milliseconds limit, const HookReport& report,
                      const HookPlatform& platform) {
  auto folder = platform.folder();
  if (!folder) {
    report(shell::LogLevel::warn, "the hooks folder is unknown: " + folder.error());
    return;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(*folder, error)) return;
  // A folder that someone else may change could hold a program of theirs under any name.
  if (auto safe = platform.check_folder(*folder); !safe) {
    report(shell::LogLevel::warn, "the hooks in " + folder->string() + " are not run: " + safe.error());
    return;
  }
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
    if (!is_skipped_hook_name(it->path().filename().string())) files.push_back(it->path());
  }
  if (error) {
    report(shell::LogLevel::warn, "cannot read the hooks folder " + folder->string() + ": " + error.message());
    return;
  }
  // Name order, byte by byte, as `ls` sorts in the C locale.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  const std::string mode = dark ? "dark" : "light";
  for (const auto& file : files) run_one(file, mode, limit, report, platform);
}

SwitchHooks::SwitchHooks(std::chrono::milliseconds limit, HookReport report, HookPlatform platform) {
  // Detached: a hook that is still running when the program ends must not keep it from ending.
  std::thread([queue = queue_, limit, report = std::move(report), platform = std::move(platform)] {
    for (;;) {
      bool dark = false;
      {
        std::unique_lock lock(queue->mutex);
        queue->running.reset();
        queue->woken.wait(lock, [&] { return queue->ended || queue->waiting.has_value(); });
        if (queue->ended) return;
        dark = *queue->waiting;
        queue->waiting.reset();
        queue->running = dark;
      }
      try {
        run_switch_hooks(dark, limit, report, platform);
      } catch (const std::exception& e) {
        report(shell::LogLevel::error, std::string("running the hooks failed: ") + e.what());
      }
    }
  }).detach();
}

SwitchHooks::~SwitchHooks() {
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->ended = true;
  }
  queue_->woken.notify_all();
}

void SwitchHooks::after_switch(bool dark) {
  {
    const std::lock_guard lock(queue_->mutex);
    // The switch that waited is superseded; back to the mode whose hooks run, nothing is left to do.
    if (queue_->running == dark) {
      queue_->waiting.reset();
    } else {
      queue_->waiting = dark;
    }
  }
  queue_->woken.notify_all();
}

HookReport log_hook_report() {
  return [](shell::LogLevel level, const std::string& line) { shell::log(level, log_target, line); };
}

}  // namespace dusklight::app
