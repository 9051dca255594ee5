// The shell and the program's commands on the null platform: what a page call gets back, what
// runs and what does not.

#include "shell/application.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/assembly.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "app/tray.hpp"
#include "config/permissions.hpp"
#include "platform/null/null_backend.hpp"
#include "platform/null/null_desktop.hpp"
#include "shell/acl.hpp"
#include "shell/window_state.hpp"

namespace dusklight {
namespace {

using platform::null_backend::colour_registry;
using platform::null_backend::NullEventLoop;
using platform::null_backend::NullWindow;
using Answer = std::expected<std::string, std::string>;

constexpr const char* page_url = "dusklight://localhost/index.html";

class ApplicationTest : public testing::Test {
 protected:
  void SetUp() override {
    colour_registry().reset();
    config_ = config::build_app_config();
    shell::Builder builder;
    builder.manage(std::make_shared<app::AppState>());
    builder.commands({app::set_system_theme_command(), app::update_tray_menu_item_title_command()});
    auto built = builder.build(config_, loop_);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    ASSERT_TRUE(app_->create_windows());
    window_ = loop_.windows.at(0);
  }

  // Sends one page message and waits for its answer, which may come from a worker thread.
  Answer call(const std::string& message, const std::string& from = page_url) {
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    window_->hooks().on_message(*window_, message, from, [answer](Answer a) { answer->set_value(std::move(a)); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::unexpected("no answer");
    return future.get();
  }

  config::AppConfig config_;
  NullEventLoop loop_;
  std::unique_ptr<shell::Application> app_;
  NullWindow* window_ = nullptr;
};

TEST_F(ApplicationTest, TheWindowLoadsTheEmbeddedPage) {
  EXPECT_EQ(window_->config().url, "dusklight://localhost/index.html");
  EXPECT_FALSE(window_->is_visible());
  EXPECT_EQ(window_->hooks().serve("/").content_type, "text/html");
  EXPECT_NE(window_->hooks().init_script.find("__DUSKLIGHT__"), std::string::npos);
}

TEST_F(ApplicationTest, SetSystemThemeWritesBothValues) {
  EXPECT_EQ(call(R"({"cmd":"set_system_theme","args":{"isLight":false}})"), Answer("null"));
  EXPECT_EQ(colour_registry().values.at("SystemUsesLightTheme"), 0U);
  EXPECT_EQ(colour_registry().values.at("AppsUseLightTheme"), 0U);
  EXPECT_EQ(colour_registry().broadcasts, 2);
  EXPECT_EQ(call(R"({"cmd":"set_system_theme","args":{"isLight":true}})"), Answer("null"));
  EXPECT_EQ(colour_registry().values.at("AppsUseLightTheme"), 1U);
  EXPECT_EQ(colour_registry().broadcasts, 4);
}

// A switch that did not happen is an error for the page, naming each value that failed.
TEST_F(ApplicationTest, AMissingKeyAnswersTheErrorAndStillBroadcastsTwice) {
  colour_registry().key_exists = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(R"({"cmd":"set_system_theme","args":{"isLight":true}})"),
            Answer(std::unexpected(
                "Error setting registry value 'SystemUsesLightTheme': Failed to open registry key. Error code: 2; "
                "Error setting registry value 'AppsUseLightTheme': Failed to open registry key. Error code: 2")));
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Error setting registry value 'SystemUsesLightTheme': Failed to open registry key. Error code: 2\n"
            "Error setting registry value 'AppsUseLightTheme': Failed to open registry key. Error code: 2\n");
  EXPECT_TRUE(colour_registry().values.empty());
  EXPECT_EQ(colour_registry().broadcasts, 2);
}

// Two opposite switches in flight: the first is held in its write while the second is asked. The
// desktop ends in the mode asked last, whichever worker is free first.
TEST_F(ApplicationTest, SwitchesAreAppliedInTheOrderTheyWereAsked) {
  std::promise<void> held;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first_write = true;
  colour_registry().before_write = [&] {
    if (!first_write.exchange(false)) return;
    held.set_value();
    released.wait();
  };
  auto answer = [](std::shared_ptr<std::promise<Answer>> promise) {
    return [promise](Answer a) { promise->set_value(std::move(a)); };
  };
  auto first = std::make_shared<std::promise<Answer>>();
  auto second = std::make_shared<std::promise<Answer>>();
  window_->hooks().on_message(*window_, R"({"cmd":"set_system_theme","args":{"isLight":false}})", page_url,
                              answer(first));
  held.get_future().wait();
  window_->hooks().on_message(*window_, R"({"cmd":"set_system_theme","args":{"isLight":true}})", page_url,
                              answer(second));
  // Give a free worker the chance to run the second ahead of the first, as it would unordered.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release.set_value();
  EXPECT_EQ(first->get_future().get(), Answer("null"));
  EXPECT_EQ(second->get_future().get(), Answer("null"));
  colour_registry().before_write = nullptr;
  EXPECT_EQ(colour_registry().values.at("SystemUsesLightTheme"), 1U);
  EXPECT_EQ(colour_registry().values.at("AppsUseLightTheme"), 1U);
}

// Every worker of the pool is held (web requests that hang until their time-out, say): a switch
// still runs at once.
TEST_F(ApplicationTest, ASwitchDoesNotWaitForBusyWorkers) {
  std::promise<void> release;
  auto released = release.get_future().share();
  for (unsigned i = 0; i < app_->runtime().worker_count(); ++i) {
    app_->runtime().spawn([released] { released.wait(); });
  }
  EXPECT_EQ(call(R"({"cmd":"set_system_theme","args":{"isLight":false}})"), Answer("null"));
  release.set_value();
  EXPECT_EQ(colour_registry().values.at("AppsUseLightTheme"), 0U);
}

// The desktop's colour scheme, as the webview follows it, reaches the page's listeners.
TEST_F(ApplicationTest, TheDesktopsColourSchemeIsToldToThePage) {
  ASSERT_TRUE(call(R"({"cmd":"event:listen","args":{"event":"colour-scheme-changed","handler":1}})"));
  ASSERT_TRUE(loop_.colour_scheme_watch);
  loop_.colour_scheme_watch(true);
  ASSERT_EQ(window_->scripts().size(), 1U);
  EXPECT_NE(window_->scripts()[0].find(R"("event":"colour-scheme-changed")"), std::string::npos);
  EXPECT_NE(window_->scripts()[0].find(R"("dark":true)"), std::string::npos) << window_->scripts()[0];
  app_.reset();
  EXPECT_FALSE(loop_.colour_scheme_watch);
}

TEST_F(ApplicationTest, BadCallsAreRejectedBeforeAnythingRuns) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({not json)", "malformed call: not JSON"},
      {R"(["set_system_theme"])", R"(malformed call: expected an object with a string "cmd")"},
      {R"({"cmd":"set_theme","args":{}})", "unknown command: set_theme"},
      {R"({"cmd":"set_system_theme"})", "command set_system_theme: missing argument isLight"},
      {R"({"cmd":"set_system_theme","args":{"isLight":"true"}})",
       "command set_system_theme: argument isLight must be a boolean"},
      {R"({"cmd":"set_system_theme","args":[true]})", "command set_system_theme: arguments must be an object"},
      {R"({"cmd":"update_tray_menu_item_title","args":{"quit":"q","show":"s","tooltip":"t"}})",
       "command update_tray_menu_item_title: missing argument switch"},
      {R"({"cmd":"update_tray_menu_item_title","args":{"quit":"q","show":1,"tooltip":"t","switch":"w"}})",
       "command update_tray_menu_item_title: argument show must be a string"},
  };
  for (const auto& [message, error] : cases) EXPECT_EQ(call(message), Answer(std::unexpected(error))) << message;
  EXPECT_TRUE(colour_registry().writes.empty());
  EXPECT_EQ(colour_registry().broadcasts, 0);
}

// What a hostile page might send: every message gets an error that quotes little of it, nothing
// runs, and a proper call works afterwards.
TEST_F(ApplicationTest, HostileCallsAreAnsweredWithShortErrorsAndChangeNothing) {
  const std::string big(1'000'000, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cmd":"window:show","args":null})", R"(malformed call: "args" must be an object)"},
      {R"({"cmd":"app:version","args":5})", R"(malformed call: "args" must be an object)"},
      {R"({"cmd":"window:show","args":[]})", R"(malformed call: "args" must be an object)"},
      {R"({"cmd":"no_such_command","args":"x"})", R"(malformed call: "args" must be an object)"},
      {R"({"cmd":"app:version\u0000"})", R"(app:version\u0000 is not supported)"},
      {R"({"cmd":"set_system_theme\u0000","args":{"isLight":true}})", R"(unknown command: set_system_theme\u0000)"},
      {R"({"cmd":")" + big + R"("})", "unknown command: " + big.substr(0, 64) + "... (1000000 bytes)"},
      {R"({"cmd":"window:show","args":{"label":")" + big + R"("}})",
       "window:show: no window labelled " + big.substr(0, 64) + "... (1000000 bytes)"},
      {R"({"cmd":"log:log","args":{"level":0,"message":"m"}})", "log:log: level must be 1 (trace) to 5 (error)"},
      {R"({"cmd":"log:log","args":{"level":-1,"message":"m"}})", "log:log: level must be 1 (trace) to 5 (error)"},
      {R"({"cmd":"log:log","args":{"level":6,"message":"m"}})", "log:log: level must be 1 (trace) to 5 (error)"},
      {R"({"cmd":"log:log","args":{"level":18446744073709551615,"message":"m"}})",
       "log:log: level must be 1 (trace) to 5 (error)"},
      {R"({"cmd":"log:log","args":{"level":2.5,"message":"m"}})",
       "log:log needs an integer level and a string message"},
      {R"({"cmd":"event:listen","args":{"event":")" + std::string(257, 'e') + R"(","handler":1}})",
       "event:listen: the event name must be 1 to 256 bytes"},
  };
  for (const auto& [message, error] : cases) EXPECT_EQ(call(message), Answer(std::unexpected(error))) << message;
  EXPECT_TRUE(window_->steps().empty());
  EXPECT_TRUE(colour_registry().writes.empty());
  EXPECT_EQ(call(R"({"cmd":"log:log","args":{"level":5,"message":"still here"}})"), Answer("null"));
  EXPECT_EQ(call(R"({"cmd":"app:version"})"), Answer("\"1.5.1\""));
}

// The deepest payload a message may carry reaches every listener, in one script per page that
// holds the payload once; a page cannot pile up listeners without bound.
TEST_F(ApplicationTest, EventPayloadsAreBoundedAndSentOncePerPage) {
  for (int handler = 1; handler <= 3; ++handler) {
    ASSERT_TRUE(call(R"({"cmd":"event:listen","args":{"event":"deep","handler":)" + std::to_string(handler) + "}}"));
  }
  const std::string payload = std::string(126, '[') + "\"p\"" + std::string(126, ']');
  EXPECT_EQ(call(R"({"cmd":"event:emit","args":{"event":"deep","payload":)" + payload + "}}"), Answer("null"));
  ASSERT_EQ(window_->scripts().size(), 1U);
  const std::string script = window_->scripts()[0];
  EXPECT_NE(script.find("d(3,{\"event\":\"deep\""), std::string::npos);
  EXPECT_EQ(script.find("\\\"p\\\""), script.rfind("\\\"p\\\""));  // the payload's text, once

  for (std::size_t i = 3; i < shell::max_listeners_per_window; ++i) {
    window_->hooks().on_message(*window_, R"({"cmd":"event:listen","args":{"event":"x","handler":1}})", page_url,
                                [](const Answer&) {});
  }
  EXPECT_EQ(call(R"({"cmd":"event:listen","args":{"event":"x","handler":1}})"),
            Answer(std::unexpected("event:listen: this page already has 1024 listeners")));
  window_->hooks().on_page_load(*window_);
  EXPECT_TRUE(call(R"({"cmd":"event:listen","args":{"event":"x","handler":1}})"));
}

// Quit while a switch is still writing: the application waits for the command, which finds
// everything it uses still there, and the loop's status is the quit's.
TEST(Quit, WhileASwitchRunsWaitsForItAndEndsCleanly) {
  colour_registry().reset();
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::once_flag once;
  colour_registry().before_write = [&] {
    std::call_once(once, [&] { started.set_value(); });
    released.wait();
  };
  // The command's body keeps a text of its own, as a real command's closure may, and reads it
  // after the write: were the command destroyed under it, the sanitizers would say so.
  const std::string tag(100, 't');
  shell::Command slow{
      .name = "slow_switch",
      .args = {},
      .run_on = shell::RunOn::async,
      .body = [tag](shell::Application&, const nlohmann::json&) -> nlohmann::json {
        const auto store = platform::make_colour_mode_store("");
        EXPECT_TRUE(app::set_system_theme(*store, false).has_value());
        return tag;
      },
  };
  const auto config = config::build_app_config();
  NullEventLoop loop;
  shell::Builder builder;
  builder.commands({std::move(slow)});
  std::promise<Answer> answer;
  std::thread releaser;
  builder.setup([&](shell::Application& app) -> std::expected<void, std::string> {
    app.dispatch(*app.first_window(), R"({"cmd":"slow_switch"})", page_url,
                 [&answer](Answer a) { answer.set_value(std::move(a)); });
    started.get_future().wait();
    app.request_exit(0);
    // Let the write go once the application is on its way out.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      release.set_value();
    });
    return {};
  });
  const auto status = builder.run(config, loop);
  releaser.join();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(answer.get_future().get(), Answer("\"" + tag + "\""));
  EXPECT_EQ(colour_registry().broadcasts, 2);
  colour_registry().reset();
}

TEST_F(ApplicationTest, TrayUpdateBeforeTheTrayExists) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(R"({"cmd":"update_tray_menu_item_title","args":{"quit":"","show":"","tooltip":"","switch":""}})"),
            Answer("null"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tray icon not found\n");
}

TEST_F(ApplicationTest, EventsReachListenersUntilTheyUnlistenOrThePageReloads) {
  const auto id = call(R"({"cmd":"event:listen","args":{"event":"switch","handler":7}})");
  ASSERT_TRUE(id);
  app_->events().emit("switch", "switch");
  app_->events().emit("close-app", "quit");  // nobody listens
  ASSERT_EQ(window_->scripts().size(), 1U);
  EXPECT_EQ(window_->scripts()[0],
            "window.__DUSKLIGHT_DELIVER__&&window.__DUSKLIGHT_DELIVER__(7,{\"event\":\"switch\","
            "\"id\":" +
                *id + ",\"payload\":\"switch\"})");

  EXPECT_EQ(call(R"({"cmd":"event:unlisten","args":{"event":"switch","eventId":)" + *id + "}}"), Answer("null"));
  app_->events().emit("switch", "switch");
  EXPECT_EQ(window_->scripts().size(), 1U);

  ASSERT_TRUE(call(R"({"cmd":"event:listen","args":{"event":"switch","handler":8}})"));
  window_->hooks().on_page_load(*window_);
  app_->events().emit("switch", "switch");
  EXPECT_EQ(window_->scripts().size(), 1U);
}

TEST_F(ApplicationTest, OperationsAreRefusedToPagesFromElsewhere) {
  EXPECT_EQ(call(R"({"cmd":"event:listen","args":{"event":"switch","handler":1}})", "https://example.com/"),
            Answer(std::unexpected("Command event:listen not allowed by ACL")));
  EXPECT_EQ(
      call(R"({"cmd":"event:listen","args":{"event":"switch","handler":1}})", "dusklight://localhost.example.com/"),
      Answer(std::unexpected("Command event:listen not allowed by ACL")));
}

TEST_F(ApplicationTest, SetupGivesTheWindowItsStartPresentation) {
  ASSERT_TRUE(app::setup(*app_));
  EXPECT_FALSE(window_->is_visible());
  EXPECT_FALSE(window_->always_on_top);
  EXPECT_TRUE(window_->shadow);
  EXPECT_EQ(window_->effects, std::vector<std::string>{"mica"});
  EXPECT_EQ(window_->steps(), (std::vector<std::string>{"hide", "set_always_on_top", "set_effects", "set_shadow"}));
}

TEST_F(ApplicationTest, AFailedWindowStepStopsStartUp) {
  window_->failures["set_always_on_top"] = "no window manager";
  EXPECT_EXIT(app::setup(*app_), testing::ExitedWithCode(1), "Failed to set always on top: no window manager");
}

TEST_F(ApplicationTest, ShowMainWindowRunsEveryStep) {
  window_->failures["show"] = "gone";
  testing::internal::CaptureStderr();
  app::show_main_window(*app_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法显示窗口: gone\n");
  EXPECT_EQ(window_->steps(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(window_->focused);
}

}  // namespace
}  // namespace dusklight

namespace dusklight {
namespace {

TEST(Assembly, FacilitiesStartInTheirFixedOrder) {
  std::vector<std::string> names;
  for (const auto& facility : app::facilities()) names.push_back(facility.name);
  EXPECT_EQ(names, (std::vector<std::string>{"os", "log", "persisted-scope", "window-state", "single-instance",
                                             "autostart", "http", "opener", "clock"}));
}

TEST(Assembly, AFailingFacilityStopsTheOnesAfterIt) {
  std::vector<std::string> started;
  const auto facility = [&](std::string name, bool ok) {
    return shell::Facility{name, [&started, name, ok](shell::Application&) -> std::expected<void, std::string> {
                             started.push_back(name);
                             if (!ok) return std::unexpected("cannot create log folder /logs: Permission denied");
                             return {};
                           }};
  };
  shell::Builder builder;
  builder.facility(facility("os", true)).facility(facility("log", false)).facility(facility("http", true));
  const auto config = config::build_app_config();
  NullEventLoop loop;
  const auto run = builder.run(config, loop);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "facility log: cannot create log folder /logs: Permission denied");
  EXPECT_EQ(started, (std::vector<std::string>{"os", "log"}));
  EXPECT_TRUE(loop.windows.empty());
}

}  // namespace
}  // namespace dusklight

namespace dusklight {
namespace {

// The shell's window operations as a page calls them.
class WindowOperationsTest : public ApplicationTest {
 protected:
  Answer op(const std::string& cmd, const std::string& args = "{}") {
    return call(R"({"cmd":")" + cmd + R"(","args":)" + args + "}");
  }
};

TEST_F(WindowOperationsTest, ShowHideAndTheQueries) {
  EXPECT_EQ(op("window:is_visible"), Answer("false"));
  EXPECT_EQ(op("window:show"), Answer("null"));
  EXPECT_EQ(op("window:is_visible", R"({"label":"main"})"), Answer("true"));
  EXPECT_EQ(op("window:hide"), Answer("null"));
  EXPECT_FALSE(window_->is_visible());
  EXPECT_EQ(op("window:set_title", R"({"value":"Dämmerung"})"), Answer("null"));
  EXPECT_EQ(op("window:title"), Answer("\"Dämmerung\""));
  EXPECT_EQ(op("window:is_maximizable"), Answer("false"));
  EXPECT_EQ(op("window:inner_size"), Answer(R"({"height":572,"width":382})"));
  EXPECT_EQ(op("webview:webview_hide"), Answer("null"));
  EXPECT_FALSE(window_->webview_visible);
  EXPECT_EQ(op("webview:webview_show"), Answer("null"));
  EXPECT_TRUE(window_->webview_visible);
  EXPECT_EQ(op("app:version"), Answer("\"1.5.1\""));
  EXPECT_EQ(op("window:get_all_windows"), Answer(R"(["main"])"));
}

TEST_F(WindowOperationsTest, BadArgumentsAndUnknownWindowsAreErrors) {
  EXPECT_EQ(op("window:show", R"({"label":"settings"})"),
            Answer(std::unexpected("window:show: no window labelled settings")));
  EXPECT_EQ(op("window:show", R"({"label":3})"), Answer(std::unexpected("window:show: label must be a string")));
  EXPECT_EQ(op("window:set_title", R"({"value":null})"),
            Answer(std::unexpected("window:set_title: value must be a string")));
  EXPECT_EQ(op("window:set_effects", R"({"effects":["mica",1]})"),
            Answer(std::unexpected("window:set_effects: effects must be a list of names")));
  EXPECT_EQ(op("window:scale_factor"), Answer(std::unexpected("window:scale_factor is not supported")));
  EXPECT_EQ(op("menu:new"), Answer(std::unexpected("menu:new is not supported")));
  EXPECT_TRUE(window_->steps().empty());
}

// The page's words for a screen reader go to the window, which says whether it said them.
TEST_F(WindowOperationsTest, AnnouncementsReachTheWindowWithinTheirLimit) {
  EXPECT_EQ(op("window:announce", R"({"text":"Failed to get sunrise/sunset data!"})"), Answer("true"));
  EXPECT_EQ(op("window:announce", R"({"text":""})"), Answer("true"));
  EXPECT_EQ(op("window:announce", R"({"text":7})"), Answer(std::unexpected("window:announce: text must be a string")));
  EXPECT_EQ(op("window:announce", R"({"text":")" + std::string(4097, 'a') + R"("})"),
            Answer(std::unexpected("window:announce: the text is 4097 bytes, more than the limit of 4096")));
  EXPECT_EQ(window_->announced, (std::vector<std::string>{"Failed to get sunrise/sunset data!", ""}));
}

// The window's settings forbid maximizing: a double click on the drag region changes nothing.
TEST_F(WindowOperationsTest, ToggleMaximizeFollowsTheWindowSettings) {
  EXPECT_EQ(op("window:internal_toggle_maximize"), Answer("null"));
  EXPECT_FALSE(window_->maximized);
  EXPECT_EQ(op("window:start_dragging"), Answer("null"));
  EXPECT_EQ(window_->steps(), std::vector<std::string>{"start_dragging"});
  EXPECT_NE(window_->hooks().init_script.find("data-dusklight-drag-region"), std::string::npos);
}

TEST_F(WindowOperationsTest, APageThatListensDecidesAboutClosing) {
  ASSERT_TRUE(op("event:listen", R"({"event":"window:close-requested","handler":4})"));
  EXPECT_EQ(op("window:close"), Answer("null"));
  window_->hooks().on_close_requested(*window_);  // the system's own close
  loop_.drain();
  EXPECT_EQ(loop_.windows.size(), 1U);
  EXPECT_EQ(app_->windows().size(), 1U);
  ASSERT_EQ(window_->scripts().size(), 2U);
  EXPECT_NE(window_->scripts()[0].find("\"event\":\"window:close-requested\""), std::string::npos);

  // The page lets it close: destroying the last window ends the loop with status 0.
  EXPECT_EQ(op("window:destroy"), Answer("null"));
  EXPECT_EQ(app_->windows().size(), 1U);  // not inside the call itself
  loop_.drain();
  EXPECT_TRUE(app_->windows().empty());
  EXPECT_EQ(loop_.exit_requested(), 0);
}

TEST_F(WindowOperationsTest, AWindowWhosePageDoesNotListenIsClosed) {
  window_->hooks().on_close_requested(*window_);
  loop_.drain();
  EXPECT_TRUE(app_->windows().empty());
}

TEST_F(WindowOperationsTest, FocusChangesReachThePage) {
  ASSERT_TRUE(op("event:listen", R"({"event":"window:focus-changed","handler":9})"));
  window_->hooks().on_focus_changed(*window_, true);
  ASSERT_EQ(window_->scripts().size(), 1U);
  EXPECT_NE(window_->scripts()[0].find("\"payload\":true"), std::string::npos);
}

}  // namespace
}  // namespace dusklight

namespace dusklight {
namespace {

// The program's facilities, assembled as at start-up, on the null platform.
class FacilitiesTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("dusklight-facilities-" + std::to_string(::getpid()));
    platform::null_backend::set_folder_root(root_);
    platform::null_backend::desktop().opened.clear();
    config_ = config::build_app_config();
    shell::Builder builder;
    for (auto& facility : app::facilities()) builder.facility(std::move(facility));
    builder.authorizer(shell::make_authorizer(config::page_permissions()));
    auto built = builder.build(config_, loop_);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    ASSERT_TRUE(app_->create_windows());
    window_ = loop_.windows.at(0);
  }
  void TearDown() override {
    app_.reset();
    std::filesystem::remove_all(root_);
  }
  Answer op(const std::string& cmd, const std::string& args = "{}") {
    std::promise<Answer> answer;
    window_->hooks().on_message(*window_, R"({"cmd":")" + cmd + R"(","args":)" + args + "}", page_url,
                                [&](Answer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  }

  std::filesystem::path root_;
  config::AppConfig config_;
  NullEventLoop loop_;
  std::unique_ptr<shell::Application> app_;
  NullWindow* window_ = nullptr;
};

TEST_F(FacilitiesTest, WindowPositionsAreSavedAndRestored) {
  EXPECT_EQ(op("window_state:filename"), Answer("\".window-state.json\""));
  window_->placement = {25, 35, 400, 640, 25, 35};
  ASSERT_TRUE(window_->show());
  EXPECT_EQ(op("window_state:save_window_state", R"({"flags":63})"), Answer("null"));
  const auto file = root_ / "roaming" / "com.Dusklight.cn" / ".window-state.json";
  ASSERT_TRUE(std::filesystem::exists(file));

  window_->placement = {0, 0, 382, 572, 0, 0};
  ASSERT_TRUE(window_->hide());
  EXPECT_EQ(op("window_state:restore_state", R"({"label":"main","flags":3})"), Answer("null"));
  EXPECT_EQ(std::tie(window_->placement.x, window_->placement.width), std::make_tuple(25, 400U));
  EXPECT_FALSE(window_->is_visible());  // visibility was not asked for

  std::ofstream(file) << "\x01 not json";
  EXPECT_EQ(op("window_state:restore_state", R"({"label":"main","flags":63})"), Answer("null"));
  EXPECT_EQ(op("window_state:restore_state", R"({"label":"nope","flags":63})"),
            Answer(std::unexpected("window_state:restore_state: no window labelled nope")));
  EXPECT_EQ(op("window_state:save_window_state", R"({"flags":64})"),
            Answer(std::unexpected("window_state:save_window_state: flags must be a number from 0 to 63")));
}

// The page saves on each close; a move since then is kept when the session ends, and whether the
// window is shown stays as the page saved it.
TEST_F(FacilitiesTest, TheEndOfTheSessionKeepsTheWindowsPlace) {
  ASSERT_TRUE(window_->hide());
  EXPECT_EQ(op("window_state:save_window_state", R"({"flags":63})"), Answer("null"));
  window_->placement = {300, 200, 420, 600, 300, 200};
  ASSERT_TRUE(window_->show());
  window_->hooks().on_session_end(*window_);
  const auto states = shell::load_window_states(root_ / "roaming" / "com.Dusklight.cn" / ".window-state.json");
  ASSERT_TRUE(states) << states.error();
  const auto& main = states->at("main");
  EXPECT_EQ(main.position, (shell::WindowPosition{300, 200, 300, 200}));
  EXPECT_EQ(std::tie(main.width, main.height), std::make_tuple(420U, 600U));
  EXPECT_FALSE(main.visible);
}

// A window the page asks for (window.open, a link opened in a new window) goes where the page's
// own link clicks go: to the default browser, within the opener's scope.
TEST_F(FacilitiesTest, ANewWindowOfThePageGoesThroughTheOpener) {
  window_->hooks().on_new_window(*window_, "https://example.org/help", page_url);
  window_->hooks().on_new_window(*window_, "file:///etc/passwd", page_url);
  EXPECT_EQ(platform::null_backend::desktop().opened, std::vector<std::string>{"https://example.org/help"});
}

TEST_F(FacilitiesTest, StartWithTheSession) {
  EXPECT_EQ(op("autostart:enable"), Answer("null"));
  EXPECT_EQ(op("autostart:is_enabled"), Answer("true"));
  EXPECT_EQ(op("autostart:disable"), Answer("null"));
  EXPECT_EQ(op("autostart:is_enabled"), Answer("false"));
}

// The page's grants as the program installs them.
TEST_F(FacilitiesTest, TheGrantsDecideWhatThePageReaches) {
  EXPECT_EQ(op("app:version"), Answer("\"1.5.1\""));
  for (const char* refused : {"os:platform", "window:set_focus", "window:set_always_on_top", "opener:open_path"}) {
    EXPECT_EQ(op(refused), Answer(std::unexpected(std::string("Command ") + refused + " not allowed by ACL")));
  }
  EXPECT_EQ(op("tray:new"), Answer(std::unexpected("tray:new is not supported")));
  EXPECT_EQ(op("opener:open_url", R"({"url":"file:///etc/passwd"})"),
            Answer(std::unexpected("url not allowed on the configured scope: file:///etc/passwd")));
  // The weather domain is a build setting: test builds point it at the fake service.
  const std::string lookup = "geoapi." + std::string(config::weather_domain()) + "/v2/city/lookup";
  EXPECT_EQ(op("http:fetch", R"({"method":"GET","url":"http://)" + lookup + R"("})"),
            Answer(std::unexpected("url not allowed on the configured scope: http://" + lookup)));
  EXPECT_TRUE(op("http:fetch", R"({"method":"GET","url":"https://)" + lookup + R"("})"));
  EXPECT_TRUE(platform::null_backend::desktop().opened.empty());

  std::promise<Answer> answer;
  window_->hooks().on_message(*window_, R"({"cmd":"app:version"})", "https://example.com/",
                              [&](Answer a) { answer.set_value(std::move(a)); });
  EXPECT_EQ(answer.get_future().get(), Answer(std::unexpected("Command app:version not allowed by ACL")));
}

TEST_F(FacilitiesTest, TheOpenerOpensOnlyWhatItsScopeAllows) {
  app_->set_authorizer([](std::string_view, shell::CallContext& context) -> std::expected<void, std::string> {
    context.check_url = [](std::string_view url) -> std::expected<void, std::string> {
      if (url.starts_with("https://")) return {};
      return std::unexpected("url not allowed on the configured scope: " + std::string(url));
    };
    return {};
  });
  EXPECT_EQ(op("opener:open_url", R"({"url":"https://example.org/a"})"), Answer("null"));
  EXPECT_EQ(op("opener:open_url", R"({"url":"file:///etc/passwd"})"),
            Answer(std::unexpected("url not allowed on the configured scope: file:///etc/passwd")));
  EXPECT_EQ(platform::null_backend::desktop().opened, std::vector<std::string>{"https://example.org/a"});
  EXPECT_NE(window_->hooks().init_script.find("opener:open_url"), std::string::npos);
}

}  // namespace
}  // namespace dusklight
