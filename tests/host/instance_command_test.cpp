// A command another launch sends to the running instance, end to end on the null platform: the
// single-instance facility takes it, the switch is made in order with the page's, the page hears
// of it before and after, and the user's hooks are queued with the new mode.

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <future>
#include <thread>

#include "app/hooks.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "platform/null/null_backend.hpp"
#include "platform/single_instance.hpp"
#include "shell/facilities.hpp"

namespace dusklight {
namespace {

using platform::null_backend::colour_registry;

class InstanceCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    colour_registry().reset();
    config_ = config::build_app_config();
    shell::Builder builder;
    builder.facility(shell::single_instance_facility({}, nullptr, app::switch_from_command_line));
    builder.manage(std::make_shared<app::AppState>());
    // The fake's one hook records the mode it ran for.
    app::HookPlatform hooks;
    hooks.folder = [this]() -> std::expected<std::filesystem::path, std::string> { return hooks_folder_; };
    hooks.check_folder = [](const std::filesystem::path&) -> std::expected<void, std::string> { return {}; };
    hooks.open = [](const std::filesystem::path& file) {
      return platform::HookFile(platform::HookFileKind::runnable, file);
    };
    hooks.run = [this](const platform::HookFile&, const std::vector<std::string>& args, const auto&, auto) {
      const std::lock_guard lock(mutex_);
      hook_modes_.push_back(args.at(0));
      platform::ProcessOutcome outcome;
      outcome.exit_code = 0;
      return std::expected<platform::ProcessOutcome, std::string>(outcome);
    };
    std::filesystem::create_directories(hooks_folder_);
    std::ofstream(hooks_folder_ / "hook") << "";
    builder.manage(std::make_shared<app::SwitchHooks>(
        std::chrono::seconds(1), [](auto, const auto&) {}, hooks));
    builder.commands({app::set_system_theme_command()});
    auto built = builder.build(config_, loop_);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    ASSERT_TRUE(app_->create_windows());
    window_ = loop_.windows.at(0);
    app_->set_ready();
    app_->events().listen(*window_, app::command_line_switch_event, 1);
  }
  void TearDown() override {
    app_.reset();
    std::filesystem::remove_all(hooks_folder_);
  }

  // Sends `command` as another launch does, which hears how it ended once it was carried out, and
  // waits until the page has heard it too.
  void send(const std::string& command, const std::expected<platform::CommandDelivery, std::string>& answer =
                                            platform::CommandDelivery::delivered) {
    const auto before = window_->scripts().size();
    const auto answered = platform::send_instance_command(config_.identity.identifier, command);
    ASSERT_EQ(answered.has_value(), answer.has_value());
    if (answer) {
      ASSERT_EQ(*answered, *answer);
    } else {
      ASSERT_EQ(answered.error(), answer.error());
    }
    for (int i = 0; i < 500 && window_->scripts().size() < before + 2; ++i) {
      loop_.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto scripts = window_->scripts();
    ASSERT_EQ(scripts.size(), before + 2);
    EXPECT_NE(scripts[before].find(R"("payload":{"phase":"started"})"), std::string::npos) << scripts[before];
    events_.push_back(scripts[before + 1]);
  }

  std::vector<std::string> hook_modes() {
    for (int i = 0; i < 500; ++i) {
      {
        const std::lock_guard lock(mutex_);
        if (hook_modes_.size() >= 3) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::lock_guard lock(mutex_);
    return hook_modes_;
  }

  config::AppConfig config_;
  platform::null_backend::NullEventLoop loop_;
  std::unique_ptr<shell::Application> app_;
  platform::null_backend::NullWindow* window_ = nullptr;
  std::filesystem::path hooks_folder_ =
      std::filesystem::temp_directory_path() / ("dusklight-command-hooks-" + std::to_string(getpid()));
  std::mutex mutex_;
  std::vector<std::string> hook_modes_;
  std::vector<std::string> events_;
};

TEST_F(InstanceCommandTest, DarkThenTwoTogglesSwitchWithoutShowingTheWindowAndRunTheHooks) {
  send("dark");
  EXPECT_EQ(colour_registry().values.at("AppsUseLightTheme"), 0U);
  send("toggle");
  EXPECT_EQ(colour_registry().values.at("AppsUseLightTheme"), 1U);
  send("toggle");
  EXPECT_EQ(colour_registry().values.at("AppsUseLightTheme"), 0U);
  EXPECT_EQ(colour_registry().broadcasts, 6);
  ASSERT_EQ(events_.size(), 3U);
  EXPECT_NE(events_[0].find(R"({"dark":true,"phase":"done"})"), std::string::npos) << events_[0];
  EXPECT_NE(events_[1].find(R"({"dark":false,"phase":"done"})"), std::string::npos) << events_[1];
  EXPECT_FALSE(window_->is_visible());
  EXPECT_EQ(hook_modes(), (std::vector<std::string>{"dark", "light", "dark"}));
}

TEST_F(InstanceCommandTest, AFailedSwitchIsToldAndRunsNoHook) {
  colour_registry().key_exists = false;
  testing::internal::CaptureStderr();
  // The launch hears the store's own words.
  send("light", std::unexpected(std::string("Error setting registry value 'SystemUsesLightTheme': Failed to open "
                                            "registry key. Error code: 2; Error setting registry value "
                                            "'AppsUseLightTheme': Failed to open registry key. Error code: 2")));
  testing::internal::GetCapturedStderr();
  EXPECT_NE(events_.at(0).find(R"("phase":"failed")"), std::string::npos) << events_.at(0);
  EXPECT_NE(events_.at(0).find("Failed to open registry key. Error code: 2"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::lock_guard lock(mutex_);
  EXPECT_TRUE(hook_modes_.empty());
}

TEST_F(InstanceCommandTest, AnUnknownCommandDoesNothing) {
  const auto answer = platform::send_instance_command(config_.identity.identifier, "sepia");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "unknown command sepia");
  loop_.drain();
  EXPECT_TRUE(window_->scripts().empty());
  EXPECT_TRUE(colour_registry().writes.empty());
}

TEST(InstanceCommand, WithNoInstanceNothingIsDelivered) {
  EXPECT_EQ(platform::send_instance_command("com.Dusklight.nobody", "dark"), platform::CommandDelivery::no_instance);
}

}  // namespace
}  // namespace dusklight
