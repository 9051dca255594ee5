#include "app/schedule.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/page_life.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "shell/application.hpp"
#include "shell/logging.hpp"

namespace dusklight::app {

namespace {

constexpr int seconds_per_day = 24 * 60 * 60;

// "6:00" or "06:00" as seconds after midnight.
std::optional<int> clock_seconds(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return std::nullopt;
  int hours = 0;
  int minutes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == colon) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    int& part = i < colon ? hours : minutes;
    part = part * 10 + (text[i] - '0');
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return (hours * 60 + minutes) * 60;
}

std::string clock_text(int seconds) {
  const int minutes = seconds / 60;
  const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return two(minutes / 60) + ":" + two(minutes % 60);
}

}  // namespace

std::expected<std::filesystem::path, std::string> schedule_file(const std::string& identifier) {
  auto folder = platform::local_data_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / identifier / "schedule.json";
}

std::optional<Schedule> read_schedule(const std::filesystem::path& file) {
  const auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto open = json.find("open");
  const auto light = json.find("light");
  const auto dark = json.find("dark");
  if (open == json.end() || !open->is_boolean() || light == json.end() || !light->is_string() || dark == json.end() ||
      !dark->is_string()) {
    return std::nullopt;
  }
  return Schedule{open->get<bool>(), light->get<std::string>(), dark->get<std::string>()};
}

std::expected<void, std::string> write_schedule(const std::filesystem::path& file, const Schedule& schedule) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return std::unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
  const std::filesystem::path partial = file.string() + ".new";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << nlohmann::json{{"open", schedule.open}, {"light", schedule.light}, {"dark", schedule.dark}}.dump() << "\n";
    if (!out.flush()) return std::unexpected("cannot write " + partial.string());
  }
  std::filesystem::rename(partial, file, error);
  if (error) return std::unexpected("cannot replace " + file.string() + ": " + error.message());
  return {};
}

std::optional<NextMoment> next_moment(const Schedule& schedule, int seconds_of_day) {
  if (!schedule.open) return std::nullopt;
  const auto dark = clock_seconds(schedule.dark);
  auto light = clock_seconds(schedule.light);
  if (light && dark && *light == *dark) light.reset();
  std::optional<NextMoment> next;
  int soonest = 0;
  for (const auto& [at, is_dark] : {std::pair{light, false}, std::pair{dark, true}}) {
    if (!at) continue;
    // A moment of this very second has fired already.
    const int wait = *at > seconds_of_day ? *at - seconds_of_day : *at + seconds_per_day - seconds_of_day;
    if (!next || wait < soonest) {
      next = NextMoment{is_dark, clock_text(*at)};
      soonest = wait;
    }
  }
  return next;
}

std::optional<MomentAt> next_moment_at(const Schedule& schedule, std::chrono::sys_seconds now) {
  if (!schedule.open) return std::nullopt;
  const auto dark = clock_seconds(schedule.dark);
  auto light = clock_seconds(schedule.light);
  if (light && dark && *light == *dark) light.reset();
  const auto today = std::chrono::sys_days{platform::local_time(now).date};
  std::optional<MomentAt> next;
  // Today's, tomorrow's and the day after's: a moment that a clock change pushes past midnight
  // still has a successor.
  for (int day = 0; day < 3; ++day) {
    const std::chrono::year_month_day date{today + std::chrono::days{day}};
    for (const auto& [seconds, is_dark] : {std::pair{light, false}, std::pair{dark, true}}) {
      if (!seconds) continue;
      const auto at = platform::local_moment(date, *seconds / 3600, *seconds / 60 % 60);
      if (at > now && (!next || at < next->at)) next = MomentAt{is_dark, at, clock_text(*seconds)};
    }
  }
  return next;
}

std::string status_text(bool dark, const std::optional<Schedule>& schedule, int seconds_of_day) {
  std::string text = dark ? "dark\n" : "light\n";
  if (schedule) {
    if (const auto next = next_moment(*schedule, seconds_of_day)) {
      text += "next: " + std::string(next->dark ? "dark" : "light") + " at " + next->at + "\n";
    }
  }
  return text;
}

shell::Command remember_schedule_command() {
  return {
      .name = "remember_schedule",
      .args = {{"open", shell::ArgType::boolean}, {"light", shell::ArgType::string}, {"dark", shell::ArgType::string}},
      .run_on = shell::RunOn::async_ordered,
      .body = [](shell::Application& app, const nlohmann::json& args) -> std::expected<nlohmann::json, std::string> {
        const Schedule schedule{args.at("open").get<bool>(), args.at("light").get<std::string>(),
                                args.at("dark").get<std::string>()};
        // The alarm that wakes a sleeping page follows it, whether or not the file can be written.
        app.loop().post([&app, schedule] {
          if (auto* life = app.try_state<PageLife>()) life->set_schedule(schedule);
        });
        auto file = schedule_file(app.config().identity.identifier);
        const std::expected<void, std::string> written =
            file ? write_schedule(*file, schedule) : std::expected<void, std::string>(std::unexpect, file.error());
        if (!written) {
          shell::log_error("dusklight::app::schedule", "the schedule was not kept: " + written.error());
          return std::unexpected(written.error());
        }
        return nullptr;
      },
  };
}

}  // namespace dusklight::app
