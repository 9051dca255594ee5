#pragma once
// Programs of the user's that the host runs on its behalf (the switch hooks): found in a folder,
// judged safe to run or not, and run directly, without a shell, for a limited time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dusklight::platform {

// The folder of the user's switch hooks: $XDG_CONFIG_HOME/dusklight/hooks on Linux,
// %APPDATA%\Dusklight\hooks on Windows. It need not exist.
std::expected<std::filesystem::path, std::string> hooks_folder();

// Whether the programs in `folder` can only have been put there by the user: neither the folder
// nor a folder above it (up to the user's home) may be changed by anyone else. The error says
// which folder is not the user's alone, and why.
std::expected<void, std::string> check_hooks_folder(const std::filesystem::path& folder);

enum class HookFileKind {
  runnable,
  not_a_program,       // not a regular file, or not executable: left alone without a word
  not_owned,           // owned by someone other than the user, or a link that is
  writable_by_others,  // someone other than the user may change it
};

// A hook opened once: judged by the open file and, when runnable, run from that same open file,
// so that a file put in its place after the check is never what runs. Closed with it.
class HookFile {
 public:
  HookFile() = default;
  explicit HookFile(HookFileKind kind, std::filesystem::path path = {}, std::intptr_t handle = -1)
      : kind_(kind), path_(std::move(path)), handle_(handle) {}
  ~HookFile();
  HookFile(HookFile&& other) noexcept
      : kind_(other.kind_), path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
  HookFile& operator=(HookFile&& other) noexcept;
  HookFile(const HookFile&) = delete;
  HookFile& operator=(const HookFile&) = delete;

  [[nodiscard]] HookFileKind kind() const { return kind_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The platform's open file (a descriptor on Linux, a HANDLE on Windows), -1 for none.
  [[nodiscard]] std::intptr_t handle() const { return handle_; }

 private:
  HookFileKind kind_ = HookFileKind::not_a_program;
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;
};

// Opens `file` and judges it: a regular, executable file that the user owns and no one else may
// write. A link is followed only when the user owns it.
HookFile open_hook_file(const std::filesystem::path& file);

struct ProcessOutcome {
  std::optional<int> exit_code;  // how it ended by itself, when it did
  std::optional<int> signal;     // the signal that ended it (POSIX)
  bool timed_out = false;        // it ran past the limit and was ended
  std::string output;            // standard output and standard error together, cut at a limit
};

// Runs the runnable `program` with `args` (its own name not included) in the environment the user
// gave the host (without what the host set for its own web engine) plus `extra_env` (which
// overrides names it repeats), standard input empty and no other descriptor or handle of the
// host's. Waits until it ends, or ends it (with whatever it started) once `limit` has passed.
// What it started and left running may go on printing: that goes nowhere. An error means it
// could not start.
std::expected<ProcessOutcome, std::string> run_program(
    const HookFile& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env, std::chrono::milliseconds limit);

}  // namespace dusklight::platform
