// The clock watch as the program assembles it on the null platform: each change reaches the page
// as "clock-changed" with its reason and is one log line; and the search for a zone's next offset
// change, against offsets made up for the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "app/assembly.hpp"
#include "config/permissions.hpp"
#include "platform/clock.hpp"
#include "platform/null/null_backend.hpp"
#include "platform/null/null_clock.hpp"
#include "shell/acl.hpp"
#include "shell/application.hpp"

namespace dusklight {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

TEST(NextOffsetChange, FindsTheFirstSecondOfTheNewOffsetWithinTheHorizon) {
  const sys_seconds from = sys_days{std::chrono::year{2026} / 1 / 1};
  struct Case {
    const char* what;
    std::optional<sys_seconds> change;  // where the made-up zone's offset goes from +1 h to +2 h
    std::optional<sys_seconds> found;
  };
  const sys_seconds odd = from + days{87} + hours{1} + seconds{7};
  const Case cases[] = {
      {"a change months ahead, at an odd second", odd, odd},
      {"a change one second ahead", from + seconds{1}, from + seconds{1}},
      {"a change on the horizon's last second", from + days{400}, from + days{400}},
      {"a change past the horizon", from + days{400} + seconds{1}, std::nullopt},
      {"no change at all", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto offset_at = [&](sys_seconds t) { return c.change && t >= *c.change ? hours{2} : hours{1}; };
    EXPECT_EQ(platform::next_offset_change(offset_at, from), c.found) << c.what;
  }
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ClockFacility, EachChangeReachesThePageWithItsReasonAndIsOneLogLine) {
  const auto root = std::filesystem::temp_directory_path() / ("dusklight-clock-" + std::to_string(::getpid()));
  platform::null_backend::set_folder_root(root);
  const auto config = config::build_app_config();
  platform::null_backend::NullEventLoop loop;
  {
    shell::Builder builder;
    for (auto& facility : app::facilities()) builder.facility(std::move(facility));
    builder.authorizer(shell::make_authorizer(config::page_permissions()));
    auto built = builder.build(config, loop);
    ASSERT_TRUE(built) << built.error();
    auto& app = **built;
    ASSERT_TRUE(app.create_windows());
    auto* window = loop.windows.at(0);
    std::promise<std::expected<std::string, std::string>> listened;
    window->hooks().on_message(*window, R"({"cmd":"event:listen","args":{"event":"clock-changed","handler":7}})",
                               "dusklight://localhost/index.html",
                               [&](std::expected<std::string, std::string> a) { listened.set_value(std::move(a)); });
    ASSERT_TRUE(listened.get_future().get());

    using platform::ClockChange;
    for (const auto change :
         {ClockChange::resumed, ClockChange::time_set, ClockChange::zone_changed, ClockChange::offset_changed}) {
      ASSERT_TRUE(platform::null_backend::raise_clock_change(change));
    }
    ASSERT_TRUE(platform::null_backend::raise_clock_notice("no system bus"));

    const auto scripts = window->scripts();
    ASSERT_EQ(scripts.size(), 4U);
    const char* reasons[] = {"resumed", "time-set", "zone-changed", "offset-changed"};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NE(scripts[i].find(R"("event":"clock-changed")"), std::string::npos) << scripts[i];
      EXPECT_NE(scripts[i].find(std::string(R"("payload":{"reason":")") + reasons[i] + "\"}"), std::string::npos)
          << scripts[i];
    }

    const auto log = read(root / "local" / "com.Dusklight.cn" / "logs" / "Dusklight.log");
    for (const char* reason : reasons) {
      const std::string line =
          std::string("[dusklight::shell::clock][INFO] clock changed (") + reason + "); local time is now ";
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(log.find("[dusklight::shell::clock][WARN] no system bus"), std::string::npos) << log;
  }
  // The watch goes with the application.
  EXPECT_FALSE(platform::null_backend::raise_clock_change(platform::ClockChange::resumed));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace dusklight
