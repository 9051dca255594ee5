// The logging facility: every record of the shell and its facilities goes, as one line, to the
// folder-target file, standard output, the per-user file and the page, in that order.
//
// A line reads "[2024-05-01][21:30:00][dusklight::shell::protocol][INFO] message", date and time
// in UTC. Every level is written; there is no filter.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dusklight::shell {

enum class LogLevel : int { trace = 1, debug = 2, info = 3, warn = 4, error = 5 };

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR"; a value outside 1..5 is clamped into that range.
std::string_view log_level_name(LogLevel level) noexcept;

struct LogSettings {
  std::filesystem::path folder_target_dir;  // the folder target; its file is <folder_target_base>.log
  std::string folder_target_base;           // "app.log" -> "app.log.log"
  std::filesystem::path per_user_dir;       // the per-user log folder; its file is <package_name>.log
  std::string package_name;                 // "Dusklight" -> "Dusklight.log"
  std::uintmax_t max_file_size = 40000;     // a file larger than this at start is deleted; one this size is kept
  bool to_stdout = true;                    // the standard-output target
};

// The page target: receives every record as its level number (1 trace .. 5 error) and the whole
// formatted line, without a trailing newline. It is called on the thread that logs, while the
// facility holds its lock: it must not block on another thread that may itself be logging.
// A record logged from inside it is not written (it goes to standard error instead).
using PageLogSink = std::function<void(int level, std::string_view line)>;

class LogFacility {
 public:
  // Creates both folders, deletes either file if it is larger than max_file_size, then opens
  // both files for appending. A failure is returned as a text naming the path and the cause,
  // e.g. "cannot create log folder /x/logs: Permission denied"; nothing is thrown.
  static std::expected<LogFacility, std::string> start(const LogSettings& settings, PageLogSink page_sink);

  LogFacility(LogFacility&&) noexcept;
  LogFacility& operator=(LogFacility&&) noexcept;
  LogFacility(const LogFacility&) = delete;
  LogFacility& operator=(const LogFacility&) = delete;
  ~LogFacility();

  // Writes one record to every target and flushes the files. Thread-safe; never throws: a failing
  // target is reported on standard error and the others are still written. `target` is the
  // record's origin, e.g. "dusklight::shell::protocol". A moved-from facility ignores records.
  void log(LogLevel level, std::string_view target, std::string_view message) noexcept;

  // Attaches (or, given an empty function, detaches) the page target. Thread-safe.
  void set_page_sink(PageLogSink page_sink);

  void flush() noexcept;

  std::filesystem::path folder_target_file() const;
  std::filesystem::path per_user_file() const;

 private:
  struct Impl;
  explicit LogFacility(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Process-wide access for the shell and its facilities. The host installs its facility after
// start and uninstalls it (nullptr) before destroying it; uninstalling waits for records being
// written through the global functions to finish.
void install_log(LogFacility* facility);

// Writes through the installed facility; does nothing when none is installed.
void log(LogLevel level, std::string_view target, std::string_view message) noexcept;

inline void log_trace(std::string_view target, std::string_view message) noexcept {
  log(LogLevel::trace, target, message);
}
inline void log_debug(std::string_view target, std::string_view message) noexcept {
  log(LogLevel::debug, target, message);
}
inline void log_info(std::string_view target, std::string_view message) noexcept {
  log(LogLevel::info, target, message);
}
inline void log_warn(std::string_view target, std::string_view message) noexcept {
  log(LogLevel::warn, target, message);
}
inline void log_error(std::string_view target, std::string_view message) noexcept {
  log(LogLevel::error, target, message);
}

}  // namespace dusklight::shell
