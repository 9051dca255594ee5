#pragma once
// Programs of the user's that the host runs on its behalf (the switch hooks): found in a folder,
// judged safe to run or not, and run directly, without a shell, for a limited time.

#include <chrono>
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

enum class HookFileKind {
  runnable,
  not_a_program,       // not a regular file, or not executable: left alone without a word
  not_owned,           // owned by someone other than the user
  writable_by_others,  // someone other than the user may change it
};
// Whether `file` is a program the user may have the host run: a regular, executable file that the
// user owns and no one else may write.
HookFileKind check_hook_file(const std::filesystem::path& file);

struct ProcessOutcome {
  std::optional<int> exit_code;  // how it ended by itself, when it did
  std::optional<int> signal;     // the signal that ended it (POSIX)
  bool timed_out = false;        // it ran past the limit and was ended
  std::string output;            // standard output and standard error together, cut at a limit
};

// Runs `program` with `args` (its own name not included) in this process's environment plus
// `extra_env` (which overrides names it repeats), standard input empty. Waits until it ends, or
// ends it (with whatever it started) once `limit` has passed. An error means it could not start.
std::expected<ProcessOutcome, std::string> run_program(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env, std::chrono::milliseconds limit);

}  // namespace dusklight::platform
