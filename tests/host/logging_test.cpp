#include "shell/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "time_zone.hpp"

namespace dusklight::shell {
namespace {

namespace fs = std::filesystem;

static_assert(std::is_move_constructible_v<LogFacility> && std::is_move_assignable_v<LogFacility>);
static_assert(!std::is_copy_constructible_v<LogFacility> && !std::is_copy_assignable_v<LogFacility>);

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> read_lines(const fs::path& file) { return split_lines(read_file(file)); }

void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

struct PageRecord {
  int level;
  std::string line;
};

// Collects what the page target receives.
struct PageRecorder {
  std::mutex mutex;
  std::vector<PageRecord> records;

  PageLogSink sink() {
    return [this](int level, std::string_view line) {
      std::lock_guard lock(mutex);
      records.push_back({level, std::string(line)});
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.line);
    return out;
  }
};

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    root_ = fs::temp_directory_path() / ("dusklight-log-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The Linux layout: the folder target under the state folder, the per-user one under data.
  LogSettings settings(const std::string& sub = "run") const {
    LogSettings s;
    s.folder_target_dir = root_ / sub / "state" / "com.Dusklight.cn" / "logs";
    s.folder_target_base = "app.log";
    s.per_user_dir = root_ / sub / "data" / "com.Dusklight.cn" / "logs";
    s.package_name = "Dusklight";
    s.to_stdout = false;
    return s;
  }

  static fs::path folder_file(const LogSettings& s) { return s.folder_target_dir / "app.log.log"; }
  static fs::path user_file(const LogSettings& s) { return s.per_user_dir / "Dusklight.log"; }

  static LogFacility start_ok(const LogSettings& s, PageLogSink page = {}) {
    auto started = LogFacility::start(s, std::move(page));
    if (!started) throw std::runtime_error("start failed: " + started.error());
    return std::move(*started);
  }

  fs::path root_;
};

TEST_F(LoggingTest, LineCarriesUtcStampTargetAndUpperCaseLevel) {
  ScopedTimeZone tokyo("JST-9");  // nine hours east of UTC, no time-zone database needed
  {
    std::time_t now = std::time(nullptr);
    std::tm local{}, utc{};
    ::localtime_r(&now, &local);
    ::gmtime_r(&now, &utc);
    ASSERT_NE(local.tm_hour, utc.tm_hour) << "the test zone must differ from UTC";
  }

  const struct {
    LogLevel level;
    const char* name;
  } cases[] = {
      {LogLevel::trace, "TRACE"}, {LogLevel::debug, "DEBUG"}, {LogLevel::info, "INFO"},
      {LogLevel::warn, "WARN"},   {LogLevel::error, "ERROR"},
  };

  const auto s = settings();
  auto facility = start_ok(s);
  const std::time_t before = std::time(nullptr);
  for (const auto& c : cases) {
    // Braces and percent signs are message text, not format directives.
    facility.log(c.level, "dusklight::shell::protocol", std::string("left {} %v ") + c.name);
  }
  const std::time_t after = std::time(nullptr);

  const auto lines = read_lines(folder_file(s));
  ASSERT_EQ(lines.size(), std::size(cases));
  const std::regex shape(
      R"(^\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[dusklight::shell::protocol\]\[([A-Z]+)\] (.*)$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape));
    EXPECT_EQ(m[7], cases[i].name);
    EXPECT_EQ(m[8], std::string("left {} %v ") + cases[i].name);

    std::tm stamp{};
    stamp.tm_year = std::stoi(m[1]) - 1900;
    stamp.tm_mon = std::stoi(m[2]) - 1;
    stamp.tm_mday = std::stoi(m[3]);
    stamp.tm_hour = std::stoi(m[4]);
    stamp.tm_min = std::stoi(m[5]);
    stamp.tm_sec = std::stoi(m[6]);
    const std::time_t written = ::timegm(&stamp);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
  }
}

TEST_F(LoggingTest, AllFourTargetsGetTheSameLinesInTheSameOrder) {
  auto s = settings();
  s.to_stdout = true;
  PageRecorder page;
  auto facility = start_ok(s, page.sink());

  // Several threads at once: every target must still see one and the same sequence.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  ::testing::internal::CaptureStdout();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&facility, t] {
        for (int i = 0; i < kPerThread; ++i) {
          facility.log(static_cast<LogLevel>(1 + (t + i) % 5), "dusklight::shell::t" + std::to_string(t),
                       "record " + std::to_string(i));
        }
      });
    }
  }
  const auto stdout_lines = split_lines(::testing::internal::GetCapturedStdout());

  const auto folder_lines = read_lines(folder_file(s));
  ASSERT_EQ(folder_lines.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(read_lines(user_file(s)), folder_lines);
  EXPECT_EQ(stdout_lines, folder_lines);
  EXPECT_EQ(page.lines(), folder_lines);

  // The page gets each record's level as a number, 1 trace .. 5 error.
  const char* names[] = {"", "TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  std::set<int> seen;
  for (const auto& r : page.records) {
    ASSERT_TRUE(r.level >= 1 && r.level <= 5) << r.level;
    EXPECT_NE(r.line.find(std::string("][") + names[r.level] + "] "), std::string::npos) << r.line;
    seen.insert(r.level);
  }
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5}));
}

TEST_F(LoggingTest, StartCreatesMissingFoldersAndEmptyFiles) {
  const auto s = settings();
  ASSERT_FALSE(fs::exists(root_ / "run"));
  auto facility = start_ok(s);
  EXPECT_EQ(facility.folder_target_file(), folder_file(s));
  EXPECT_EQ(facility.per_user_file(), user_file(s));
  for (const auto& file : {folder_file(s), user_file(s)}) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(fs::file_size(file), 0u) << file;
  }
}

TEST_F(LoggingTest, FileLargerThanTheLimitIsStartedAnewOtherwiseAppendedTo) {
  const struct {
    std::uintmax_t old_size;
    bool kept;
  } cases[] = {{40001, false}, {40000, true}, {10, true}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_size);
    const auto s = settings("size" + std::to_string(c.old_size));
    const std::string old(c.old_size, 'x');
    write_file(folder_file(s), old);
    write_file(user_file(s), old);

    auto facility = start_ok(s);  // the default limit, 40000 bytes
    for (const auto& file : {folder_file(s), user_file(s)}) {
      EXPECT_EQ(fs::file_size(file), c.kept ? c.old_size : 0u) << file;
    }

    facility.log(LogLevel::info, "dusklight", "after start");
    const std::string content = read_file(folder_file(s));
    const std::string kept_part = c.kept ? old : std::string();
    ASSERT_TRUE(content.starts_with(kept_part));
    const std::string record = content.substr(kept_part.size());
    EXPECT_TRUE(record.starts_with("[20") && record.ends_with("[dusklight][INFO] after start\n")) << record;
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1);
    EXPECT_EQ(read_file(user_file(s)), content);
  }
}

TEST_F(LoggingTest, StartFailsNamingThePathItCannotUse) {
  write_file(root_ / "plain", "a regular file, not a folder");
  const struct {
    const char* what;
    void (*spoil)(LogSettings&, const fs::path& root);
    const char* expected_start;
    fs::path (*named)(const LogSettings&);
  } cases[] = {
      {"folder target under a file",
       [](LogSettings& s, const fs::path& r) { s.folder_target_dir = r / "plain" / "logs"; },
       "cannot create log folder ", [](const LogSettings& s) { return s.folder_target_dir; }},
      {"per-user folder under a file", [](LogSettings& s, const fs::path& r) { s.per_user_dir = r / "plain" / "logs"; },
       "cannot create log folder ", [](const LogSettings& s) { return s.per_user_dir; }},
      {"log file name taken by a folder",
       [](LogSettings& s, const fs::path&) { fs::create_directories(s.per_user_dir / "Dusklight.log"); },
       "cannot open log file ", [](const LogSettings& s) { return s.per_user_dir / "Dusklight.log"; }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = settings(std::string("fail-") + std::to_string(&c - cases));
    c.spoil(s, root_);
    auto started = LogFacility::start(s, {});
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().rfind(c.expected_start, 0), 0u) << started.error();
    EXPECT_NE(started.error().find(c.named(s).string()), std::string::npos) << started.error();
  }
}

TEST_F(LoggingTest, PageTargetCanBeAttachedAndDetachedWhileRunning) {
  const auto s = settings();
  auto facility = start_ok(s);
  PageRecorder page;
  facility.log(LogLevel::info, "t", "before the page");
  facility.set_page_sink(page.sink());
  facility.log(LogLevel::warn, "t", "page attached");
  facility.set_page_sink({});
  facility.log(LogLevel::error, "t", "page gone");

  ASSERT_EQ(page.records.size(), 1u);
  EXPECT_EQ(page.records[0].level, 4);
  EXPECT_EQ(page.records[0].line, read_lines(folder_file(s)).at(1));
}

TEST_F(LoggingTest, PageTargetThatLogsOrThrowsNeitherHangsNorStopsTheFiles) {
  const auto s = settings();
  int calls = 0;
  LogFacility* self = nullptr;
  auto facility = start_ok(s, [&calls, &self](int, std::string_view) {
    ++calls;
    // Both ways back into the facility, each of which would take its lock a second time.
    log_error("page", "logged from inside the page target");
    self->log(LogLevel::error, "page", "logged directly from inside the page target");
    throw std::runtime_error("page is gone");
  });
  self = &facility;
  install_log(&facility);

  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(log_info("t", "first"));
  EXPECT_NO_THROW(facility.log(LogLevel::info, "t", "second"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  install_log(nullptr);

  EXPECT_EQ(calls, 2);
  const auto lines = read_lines(folder_file(s));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[t][INFO] first"), std::string::npos);
  EXPECT_NE(lines[1].find("[t][INFO] second"), std::string::npos);
  EXPECT_EQ(read_lines(user_file(s)), lines);
  EXPECT_NE(err.find("logged from inside the page target"), std::string::npos) << err;
  EXPECT_NE(err.find("logged directly from inside the page target"), std::string::npos) << err;
  EXPECT_NE(err.find("page is gone"), std::string::npos) << err;
}

TEST_F(LoggingTest, GlobalLogGoesToTheInstalledFacilityOnly) {
  const auto sa = settings("a");
  const auto sb = settings("b");
  // Two facilities in one process, logging under the same target names.
  auto a = start_ok(sa);
  auto b = start_ok(sb);

  log_info("dusklight::shell", "nobody installed");
  install_log(&a);
  log_debug("dusklight::shell", "to a");
  install_log(&b);
  log_warn("dusklight::shell", "to b");
  b.log(LogLevel::trace, "dusklight::shell", "b directly");
  install_log(nullptr);
  log_error("dusklight::shell", "uninstalled");

  const auto a_lines = read_lines(folder_file(sa));
  const auto b_lines = read_lines(folder_file(sb));
  ASSERT_EQ(a_lines.size(), 1u);
  EXPECT_NE(a_lines[0].find("[dusklight::shell][DEBUG] to a"), std::string::npos);
  ASSERT_EQ(b_lines.size(), 2u);
  EXPECT_NE(b_lines[0].find("[dusklight::shell][WARN] to b"), std::string::npos);
  EXPECT_NE(b_lines[1].find("[dusklight::shell][TRACE] b directly"), std::string::npos);
}

}  // namespace
}  // namespace dusklight::shell
