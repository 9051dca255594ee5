// The user's programs on Linux: judged by their owner and mode bits on the file that was opened,
// and started from that open file (fexecve) in a process group of their own, so that ending one at
// its time limit ends what it started as well.

#include "platform/process.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/linux/engine_tuning.hpp"

namespace dusklight::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_output_bytes = std::size_t{64} * 1024;
// Between the polite end and the forced one.
constexpr auto end_grace = std::chrono::seconds(1);
// Where the program finds its own file when it is a script: its interpreter reads it as /dev/fd/3.
constexpr int program_fd = 3;
// The pipe that tells the host why the program could not start; closed when it does.
constexpr int start_error_fd = 4;

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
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
  for (auto& text : linux_backend::launch_environment()) {
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') replaced = true;
    }
    if (!replaced) entries.push_back(std::move(text));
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

// Someone other than the user may change what `info` describes. A group's write bit counts only
// for a group other than the user's own (Debian gives each user a group of their own, and a umask
// that leaves it the write bit).
bool writable_by_others(const struct stat& info) {
  return (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != getegid());
}

// What a hook left running keeps the hook's output pipe open and may go on printing. The pipe is
// read and forgotten until its last writer closes it, so that nothing is ended by SIGPIPE for
// printing after the hook ended.
void drain_until_closed(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::thread([fd] {
    const Descriptor owned(fd);
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(owned.get(), buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
  }).detach();
}

struct ChildSetup {
  int input;
  int output;
  int program;
  int start_error;
  bool script;
  int highest_fd;
  char** argv;
  char** envp;
};

// In the forked child, before the program replaces it: only async-signal-safe calls. Puts the
// descriptors in their places, closes every other, and starts the program's open file.
[[noreturn]] void start_in_child(const ChildSetup& setup) {
  setpgid(0, 0);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // Above every place first, so that no source is overwritten by an earlier move.
  const int input = fcntl(setup.input, F_DUPFD, 10);
  const int output = fcntl(setup.output, F_DUPFD, 10);
  const int program = fcntl(setup.program, F_DUPFD, 10);
  const int start_error = fcntl(setup.start_error, F_DUPFD, 10);
  if (input < 0 || output < 0 || program < 0 || start_error < 0 || dup2(input, STDIN_FILENO) < 0 ||
      dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0 || dup2(program, program_fd) < 0 ||
      dup2(start_error, start_error_fd) < 0) {
    const int error = errno;
    (void)write(setup.start_error, &error, sizeof error);
    _exit(127);
  }
  if (close_range(start_error_fd + 1, UINT_MAX, 0) != 0) {
    for (int fd = start_error_fd + 1; fd <= setup.highest_fd; ++fd) close(fd);
  }
  fcntl(start_error_fd, F_SETFD, FD_CLOEXEC);
  // A program needs no descriptor of its own file; a script's interpreter reads it through one.
  if (!setup.script) fcntl(program_fd, F_SETFD, FD_CLOEXEC);
  fexecve(program_fd, setup.argv, setup.envp);
  const int error = errno;
  (void)write(start_error_fd, &error, sizeof error);
  _exit(127);
}

}  // namespace

HookFile::~HookFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

HookFile& HookFile::operator=(HookFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    kind_ = other.kind_;
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

std::expected<std::filesystem::path, std::string> hooks_folder() {
  return std::filesystem::path(g_get_user_config_dir()) / "dusklight" / "hooks";
}

std::expected<void, std::string> check_hooks_folder(const std::filesystem::path& folder) {
  std::error_code error;
  const auto real = std::filesystem::canonical(folder, error);
  if (error) return std::unexpected("cannot read " + folder.string() + ": " + error.message());
  auto home = std::filesystem::canonical(g_get_home_dir(), error);
  if (error) home.clear();
  // The folders the path goes through, as they are, up to the home folder (or the root, for a
  // folder outside it): whoever may change one of them could put a program of theirs in its place.
  for (auto at = real;; at = at.parent_path()) {
    struct stat info {};
    if (stat(at.c_str(), &info) != 0) return std::unexpected(errno_text(("cannot read " + at.string()).c_str()));
    if (info.st_uid != geteuid() && info.st_uid != 0) return std::unexpected(at.string() + " belongs to another user");
    // Above the hooks folder, a shared folder with the sticky bit (/tmp) serves: no one else may
    // rename or remove what is the user's in it.
    const bool shared_but_sticky = at != real && (info.st_mode & S_ISVTX) != 0;
    if (writable_by_others(info) && !shared_but_sticky) return std::unexpected("others may write to " + at.string());
    if (at == home || at == at.parent_path()) break;
  }
  return {};
}

HookFile open_hook_file(const std::filesystem::path& file) {
  struct stat link {};
  if (lstat(file.c_str(), &link) != 0) return HookFile(HookFileKind::not_a_program);
  const bool is_link = S_ISLNK(link.st_mode);
  if (is_link && link.st_uid != geteuid()) return HookFile(HookFileKind::not_owned);
  // Opened once; what is judged and run is this open file, whatever takes its name later. A name
  // that was no link when looked at is not followed if it became one.
  Descriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (is_link ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) return HookFile(HookFileKind::not_a_program);
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return HookFile(HookFileKind::not_a_program);
  }
  if (info.st_uid != geteuid()) return HookFile(HookFileKind::not_owned);
  if (writable_by_others(info)) return HookFile(HookFileKind::writable_by_others);
  return HookFile(HookFileKind::runnable, file, fd.release());
}

std::expected<ProcessOutcome, std::string> run_program(
    const HookFile& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env, std::chrono::milliseconds limit) {
  if (program.kind() != HookFileKind::runnable || program.handle() < 0) {
    return std::unexpected(std::string("cannot start it: it was not opened as a program"));
  }
  const int program_handle = static_cast<int>(program.handle());
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno_text("cannot make a pipe"));
  Descriptor reading(ends[0]);
  Descriptor writing(ends[1]);
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno_text("cannot make a pipe"));
  Descriptor start_error_reading(ends[0]);
  Descriptor start_error_writing(ends[1]);
  const Descriptor nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (nothing.get() < 0) return std::unexpected(errno_text("cannot open /dev/null"));

  char start[2] = {};
  const bool script = pread(program_handle, start, sizeof start, 0) == 2 && start[0] == '#' && start[1] == '!';
  struct rlimit files {};
  const int highest_fd =
      getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 1U << 20
          ? static_cast<int>(files.rlim_cur)
          : 1 << 20;

  std::vector<std::string> argv_texts{program.path().string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = pointers_to(argv_texts);
  auto env_texts = environment_with(extra_env);
  auto envp = pointers_to(env_texts);
  const ChildSetup setup{nothing.get(), writing.get(), program_handle, start_error_writing.get(),
                         script,        highest_fd,    argv.data(),    envp.data()};

  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(errno_text("cannot start it"));
  if (pid == 0) start_in_child(setup);
  writing.reset();
  start_error_writing.reset();
  // Its own group from the start here too, so that a time-out never misses what it starts.
  setpgid(pid, pid);
  int start_error = 0;
  ssize_t told = 0;
  do {
    told = read(start_error_reading.get(), &start_error, sizeof start_error);
  } while (told < 0 && errno == EINTR);
  if (told == sizeof start_error) {
    int status = 0;
    waitpid(pid, &status, 0);
    return std::unexpected(std::string("cannot start it: ") + std::strerror(start_error));
  }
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
  if (open) drain_until_closed(reading.release());
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace dusklight::platform
