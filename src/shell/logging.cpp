#include "shell/logging.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace dusklight::shell {
namespace {

namespace fs = std::filesystem;

// Last resort for the log's own troubles: one line on standard error, never an exception.
void report(std::string_view text) noexcept {
  try {
    std::string line = fmt::format("dusklight: log: {}\n", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    std::fputs("dusklight: log: (error text lost)\n", stderr);
  }
}

// Set while this thread is inside a record, so that a target which logs (the page target is
// host code) cannot re-enter the facility and deadlock on its lock.
thread_local bool t_in_record = false;

void report_reentrant(LogLevel level, std::string_view target, std::string_view message) noexcept {
  try {
    report(fmt::format("record written from inside a log target, not logged: [{}][{}] {}", target,
                       log_level_name(level), message));
  } catch (...) {
    report("record written from inside a log target, not logged");
  }
}

LogLevel clamp(LogLevel level) noexcept { return static_cast<LogLevel>(std::clamp(static_cast<int>(level), 1, 5)); }

spdlog::level::level_enum to_spdlog(LogLevel level) noexcept {
  switch (clamp(level)) {
    case LogLevel::trace:
      return spdlog::level::trace;
    case LogLevel::debug:
      return spdlog::level::debug;
    case LogLevel::info:
      return spdlog::level::info;
    case LogLevel::warn:
      return spdlog::level::warn;
    case LogLevel::error:
      break;
  }
  return spdlog::level::err;
}

LogLevel from_spdlog(spdlog::level::level_enum level) noexcept {
  switch (level) {
    case spdlog::level::trace:
      return LogLevel::trace;
    case spdlog::level::debug:
      return LogLevel::debug;
    case spdlog::level::info:
      return LogLevel::info;
    case spdlog::level::warn:
      return LogLevel::warn;
    default:
      return LogLevel::error;  // err, and critical, which we never emit
  }
}

// %* : the level's upper-case name as our lines spell it (spdlog's own %l says "warning").
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = log_level_name(from_spdlog(msg.level));
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(std::string eol) {
  spdlog::pattern_formatter::custom_flags flags;
  flags['*'] = std::make_unique<LevelNameFlag>();
  return std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%d][%H:%M:%S][%n][%*] %v", spdlog::pattern_time_type::utc,
                                                     std::move(eol), std::move(flags));
}

// The page target. The host forwards each line to the page as the log event.
class PageSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit PageSink(PageLogSink callback) : callback_(std::move(callback)) {}

  void set_callback(PageLogSink callback) {
    std::lock_guard lock(mutex_);
    callback_.swap(callback);  // the old one is destroyed after the lock is released
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!callback_) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    try {
      callback_(static_cast<int>(from_spdlog(msg.level)), std::string_view(line.data(), line.size()));
    } catch (const std::exception& e) {
      report(fmt::format("the page log target failed: {}", e.what()));
    } catch (...) {
      report("the page log target failed");
    }
  }
  void flush_() override {}

 private:
  PageLogSink callback_;
};

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

std::string error_text(const std::error_code& ec) { return ec.message(); }

// Creates the folder, applies the size rule to the file and makes sure it opens for appending.
std::expected<void, std::string> prepare(const fs::path& dir, const fs::path& file, std::uintmax_t max_size) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create log folder {}: {}", dir.string(), error_text(ec)));

  // One file is kept: an oversized one from earlier runs is deleted here and only here; a file
  // may grow past the limit while we run.
  if (fs::is_regular_file(file, ec)) {
    const std::uintmax_t size = fs::file_size(file, ec);
    if (!ec && size > max_size) {
      fs::remove(file, ec);
      if (ec) {
        return std::unexpected(fmt::format("cannot delete oversized log file {}: {}", file.string(), error_text(ec)));
      }
    }
  }

  // spdlog's file helper retries a failing open for a while and words the failure its own way;
  // trying once here gives a prompt error with the system's reason.
  errno = 0;
  std::ofstream probe(file, std::ios::binary | std::ios::app);
  if (!probe) {
    const int err = errno;
    return std::unexpected(fmt::format("cannot open log file {} for appending: {}", file.string(),
                                       err != 0 ? std::generic_category().message(err) : "open failed"));
  }
  return {};
}

}  // namespace

std::string_view log_level_name(LogLevel level) noexcept {
  switch (clamp(level)) {
    case LogLevel::trace:
      return "TRACE";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warn:
      return "WARN";
    case LogLevel::error:
      break;
  }
  return "ERROR";
}

struct LogFacility::Impl {
  fs::path folder_target_file;
  fs::path per_user_file;
  std::vector<spdlog::sink_ptr> sinks;  // folder target, standard output (optional), per-user, page
  std::shared_ptr<PageSink> page;

  // Held for a whole record, so every target receives the records in the same order; also
  // guards `loggers`.
  std::mutex mutex;
  // One spdlog logger per record target (it becomes %n), all sharing the sinks above. They are
  // never registered with spdlog's registry, so facilities do not see each other.
  std::unordered_map<std::string, spdlog::logger, TransparentHash, std::equal_to<>> loggers;

  spdlog::logger& logger_for(std::string_view target) {
    if (auto it = loggers.find(target); it != loggers.end()) return it->second;
    spdlog::logger logger(std::string(target), sinks.begin(), sinks.end());
    logger.set_level(spdlog::level::trace);
    logger.flush_on(spdlog::level::trace);  // a crash must not lose what was written
    logger.set_error_handler([](const std::string& text) { report(text); });
    return loggers.emplace(std::string(target), std::move(logger)).first->second;
  }
};

std::expected<LogFacility, std::string> LogFacility::start(const LogSettings& settings, PageLogSink page_sink) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->folder_target_file = settings.folder_target_dir / (settings.folder_target_base + ".log");
    impl->per_user_file = settings.per_user_dir / (settings.package_name + ".log");

    if (auto ok = prepare(settings.folder_target_dir, impl->folder_target_file, settings.max_file_size); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = prepare(settings.per_user_dir, impl->per_user_file, settings.max_file_size); !ok) {
      return std::unexpected(std::move(ok.error()));
    }

    auto open = [](const fs::path& file) -> std::expected<spdlog::sink_ptr, std::string> {
      try {
        // The native name: wide on Windows, so a user folder outside the ANSI code page still opens.
        return std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.native(), /*truncate=*/false);
      } catch (const std::exception& e) {
        return std::unexpected(fmt::format("cannot open log file {} for appending: {}", file.string(), e.what()));
      }
    };
    auto folder_sink = open(impl->folder_target_file);
    if (!folder_sink) return std::unexpected(std::move(folder_sink.error()));
    auto user_sink = open(impl->per_user_file);
    if (!user_sink) return std::unexpected(std::move(user_sink.error()));

    impl->sinks.push_back(std::move(*folder_sink));
    if (settings.to_stdout) impl->sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    impl->sinks.push_back(std::move(*user_sink));
    for (auto& sink : impl->sinks) sink->set_formatter(make_formatter(spdlog::details::os::default_eol));

    impl->page = std::make_shared<PageSink>(std::move(page_sink));
    impl->page->set_formatter(make_formatter(""));
    impl->sinks.push_back(impl->page);

    return LogFacility(std::move(impl));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("cannot start the log: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("cannot start the log"));
  }
}

LogFacility::LogFacility(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogFacility::LogFacility(LogFacility&&) noexcept = default;
LogFacility& LogFacility::operator=(LogFacility&&) noexcept = default;
LogFacility::~LogFacility() = default;

void LogFacility::log(LogLevel level, std::string_view target, std::string_view message) noexcept {
  if (!impl_) return;
  if (t_in_record) {
    report_reentrant(level, target, message);
    return;
  }
  t_in_record = true;
  try {
    std::lock_guard lock(impl_->mutex);
    // The logger catches what its sinks throw and hands it to the error handler; only an
    // unknown exception or a failure to make the logger reaches the handlers below.
    impl_->logger_for(target).log(spdlog::source_loc{}, to_spdlog(level),
                                  spdlog::string_view_t(message.data(), message.size()));
  } catch (const std::exception& e) {
    report(fmt::format("cannot write a record: {}", e.what()));
  } catch (...) {
    report("cannot write a record");
  }
  t_in_record = false;
}

void LogFacility::set_page_sink(PageLogSink page_sink) {
  if (impl_) impl_->page->set_callback(std::move(page_sink));
}

void LogFacility::flush() noexcept {
  if (!impl_) return;
  try {
    std::lock_guard lock(impl_->mutex);
    for (auto& sink : impl_->sinks) sink->flush();
  } catch (const std::exception& e) {
    report(fmt::format("cannot flush: {}", e.what()));
  } catch (...) {
    report("cannot flush");
  }
}

fs::path LogFacility::folder_target_file() const { return impl_ ? impl_->folder_target_file : fs::path(); }
fs::path LogFacility::per_user_file() const { return impl_ ? impl_->per_user_file : fs::path(); }

namespace {

struct Installed {
  std::shared_mutex mutex;  // shared while a record is written, exclusive to (un)install
  LogFacility* facility = nullptr;
};

Installed& installed() {
  static Installed instance;
  return instance;
}

}  // namespace

void install_log(LogFacility* facility) {
  auto& slot = installed();
  std::unique_lock lock(slot.mutex);
  slot.facility = facility;
}

void log(LogLevel level, std::string_view target, std::string_view message) noexcept {
  // From inside a target: refuse before taking the shared lock a second time on this thread.
  if (t_in_record) {
    report_reentrant(level, target, message);
    return;
  }
  try {
    auto& slot = installed();
    std::shared_lock lock(slot.mutex);
    if (slot.facility != nullptr) slot.facility->log(level, target, message);
  } catch (...) {
    report("cannot write a record");
  }
}

}  // namespace dusklight::shell
