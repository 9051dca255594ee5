// The user's programs on Linux: judged by their owner and mode bits, started with posix_spawn in a
// process group of their own, so that ending one at its time limit ends what it started as well.

#include "platform/process.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;  // NOLINT(readability-redundant-declaration): unistd.h declares it only with _GNU_SOURCE

namespace dusklight::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_output_bytes = std::size_t{64} * 1024;
// Between the polite end and the forced one.
constexpr auto end_grace = std::chrono::seconds(1);

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') replaced = true;
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void read_available(int fd, std::string& output, bool& open) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t room = max_output_bytes - std::min(max_output_bytes, output.size());
      output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

// Waits for `pid` until `deadline`; true when it ended, with its status.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> hooks_folder() {
  return std::filesystem::path(g_get_user_config_dir()) / "dusklight" / "hooks";
}

HookFileKind check_hook_file(const std::filesystem::path& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return HookFileKind::not_a_program;
  }
  if (info.st_uid != geteuid()) return HookFileKind::not_owned;
  // A group's write bit counts only for a group other than the user's own (Debian gives each
  // user a group of their own, and a umask that leaves it the write bit).
  if ((info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != getegid())) {
    return HookFileKind::writable_by_others;
  }
  return HookFileKind::runnable;
}

std::expected<ProcessOutcome, std::string> run_program(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env, std::chrono::milliseconds limit) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno_text("cannot make a pipe"));
  Descriptor reading(ends[0]);
  Descriptor writing(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, the default signal dispositions and no blocked signals: the program
  // inherits nothing of the host's threads.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = pointers_to(argv_texts);
  auto env_texts = environment_with(extra_env);
  auto envp = pointers_to(env_texts);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected(std::string("cannot start it: ") + std::strerror(spawned));
  writing.reset();
  fcntl(reading.get(), F_SETFL, fcntl(reading.get(), F_GETFL) | O_NONBLOCK);

  ProcessOutcome outcome;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  bool open = true;
  bool ended = false;
  // The output is read while the program runs (a full pipe would stall it); what it started may
  // keep the pipe open after it ended, so its end, not the pipe's, ends the wait.
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (open) {
      pollfd watched{reading.get(), POLLIN, 0};
      poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
      read_available(reading.get(), outcome.output, open);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    ended = done == pid || (done < 0 && errno != EINTR);
  }
  if (!ended) {
    outcome.timed_out = true;
    kill(-pid, SIGTERM);
    if (!wait_until(pid, Clock::now() + end_grace, status)) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  if (open) read_available(reading.get(), outcome.output, open);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace dusklight::platform
