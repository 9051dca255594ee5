#include "shell/window_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/app_config.hpp"
#include "platform/null/null_backend.hpp"

namespace dusklight::shell {
namespace {

namespace fs = std::filesystem;

config::WindowConfig window_config() { return config::build_app_config().windows.at(0); }

TEST(WindowStateStore, FileTextKeepsTheMemberOrderAndTypes) {
  const WindowStates states = {{"main", {382, 572, WindowPosition{-10, 20, 5, 6}, true, false, false, true}}};
  const std::string text = window_states_to_json(states);
  EXPECT_EQ(text,
            "{\n  \"main\": {\n    \"width\": 382,\n    \"height\": 572,\n    \"x\": -10,\n    \"y\": 20,\n"
            "    \"prev_x\": 5,\n    \"prev_y\": 6,\n    \"maximized\": true,\n    \"visible\": false,\n"
            "    \"decorated\": false,\n    \"fullscreen\": true\n  }\n}");
  EXPECT_EQ(window_states_from_json(text), states);

  // A record with no position: one saved where the desktop does not tell (Wayland).
  const WindowStates unplaced = {{"main", {382, 572, std::nullopt, false, false, true, false}}};
  const std::string short_text = window_states_to_json(unplaced);
  EXPECT_EQ(short_text,
            "{\n  \"main\": {\n    \"width\": 382,\n    \"height\": 572,\n    \"maximized\": false,\n"
            "    \"visible\": false,\n    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}");
  EXPECT_EQ(window_states_from_json(short_text), unplaced);
}

TEST(WindowStateStore, DamagedTextIsRefusedAndBadRecordsLeftOut) {
  for (const char* text : {"", "{", "[]", "\"main\"", "null"}) EXPECT_FALSE(window_states_from_json(text)) << text;
  const auto states = window_states_from_json(R"({
    "main": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
             "maximized": false, "visible": true, "decorated": false, "fullscreen": false},
    "short": {"width": 1},
    "negative": {"width": -1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
                 "maximized": false, "visible": true, "decorated": false, "fullscreen": false},
    "typed": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
              "maximized": "no", "visible": true, "decorated": false, "fullscreen": false},
    "half-placed": {"width": 1, "height": 2, "x": 3, "y": 4,
                    "maximized": false, "visible": true, "decorated": false, "fullscreen": false},
    "other": 7})");
  ASSERT_TRUE(states);
  EXPECT_EQ(states->size(), 1U);
  EXPECT_EQ(states->at("main").position, (WindowPosition{3, 4, 5, 6}));
}

TEST(WindowStateStore, StoreIsWrittenWholeAndReadBack) {
  const auto dir = fs::temp_directory_path() / ("dusklight-window-state-" + std::to_string(getpid()));
  const auto file = dir / "com.Dusklight.cn" / window_state_file_name;
  EXPECT_EQ(load_window_states(file), WindowStates{});  // no file yet
  const WindowStates states = {{"main", {400, 600, WindowPosition{1, 2, 1, 2}, false, true, false, false}}};
  ASSERT_TRUE(store_window_states(file, states));
  EXPECT_EQ(load_window_states(file), states);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  std::ofstream(file) << "{\"main\": {\"wid";  // a torn file from some other writer
  EXPECT_FALSE(load_window_states(file));
  fs::remove_all(dir);
}

// Each kind of the mask saves and restores its own members and nothing else.
TEST(WindowStateStore, EachMaskBitCoversItsOwnMembers) {
  platform::null_backend::NullWindow window(window_config(), {});
  window.placement = {30, 40, 450, 700, 30, 40};
  window.maximized = true;
  window.fullscreen = true;
  window.decorated = true;
  ASSERT_TRUE(window.show());

  const WindowStateRecord blank;
  EXPECT_EQ(capture_window_state(window, blank, 0), blank);
  const auto size = capture_window_state(window, blank, state_size);
  EXPECT_EQ(std::tie(size.width, size.height, size.position),
            std::tie(window.placement.width, window.placement.height, blank.position));
  const auto position = capture_window_state(window, blank, state_position);
  EXPECT_EQ(position.position, (WindowPosition{30, 40, 30, 40}));
  EXPECT_EQ(position.width, 0U);
  EXPECT_TRUE(capture_window_state(window, blank, state_maximized).maximized);
  EXPECT_TRUE(capture_window_state(window, blank, state_visible).visible);
  EXPECT_TRUE(capture_window_state(window, blank, state_decorations).decorated);
  EXPECT_TRUE(capture_window_state(window, blank, state_fullscreen).fullscreen);
  EXPECT_FALSE(capture_window_state(window, blank, state_all & ~state_fullscreen).fullscreen);

  platform::null_backend::NullWindow fresh(window_config(), {});
  const WindowStateRecord saved{420, 650, WindowPosition{11, 12, 11, 12}, false, true, true, false};
  ASSERT_TRUE(apply_window_state(fresh, saved, state_size));
  EXPECT_EQ(std::tie(fresh.placement.width, fresh.placement.height), std::make_tuple(420U, 650U));
  EXPECT_EQ(fresh.placement.x, 0);
  EXPECT_FALSE(fresh.is_visible());
  ASSERT_TRUE(apply_window_state(fresh, saved, state_position | state_visible | state_decorations));
  EXPECT_EQ(std::tie(fresh.placement.x, fresh.placement.y), std::make_tuple(11, 12));
  EXPECT_TRUE(fresh.is_visible());
  EXPECT_TRUE(fresh.decorated);
}

TEST(WindowStateStore, AMaximizedWindowComesBackWhereItWasBeforeThenMaximized) {
  platform::null_backend::NullWindow window(window_config(), {});
  const WindowStateRecord saved{382, 572, WindowPosition{0, 0, 70, 80}, true, false, false, false};
  ASSERT_TRUE(apply_window_state(window, saved, state_all));
  EXPECT_EQ(std::tie(window.placement.x, window.placement.y), std::make_tuple(70, 80));
  EXPECT_TRUE(window.maximized);
  EXPECT_FALSE(window.is_visible());
}

// Where the desktop places windows itself and tells nobody where (Wayland), a save keeps the
// position an X11 session saved, or stores none, and a restore moves nothing.
TEST(WindowStateStore, APositionTheDesktopDoesNotTellIsNeitherSavedNorRestored) {
  platform::null_backend::NullWindow window(window_config(), {});
  window.placement = {.width = 400, .height = 600, .position_known = false};

  const auto fresh = capture_window_state(window, {}, state_all);
  EXPECT_EQ(fresh.position, std::nullopt);
  EXPECT_EQ(std::tie(fresh.width, fresh.height), std::make_tuple(400U, 600U));
  const WindowStateRecord from_x11{382, 572, WindowPosition{321, 123, 321, 123}, false, true, false, false};
  EXPECT_EQ(capture_window_state(window, from_x11, state_all).position, from_x11.position);

  ASSERT_TRUE(apply_window_state(window, from_x11, state_all));
  EXPECT_EQ(std::tie(window.placement.x, window.placement.y), std::make_tuple(0, 0));
  EXPECT_EQ(std::tie(window.placement.width, window.placement.height), std::make_tuple(382U, 572U));
}

// One 1280x1024 monitor with a 30 px panel at the top, and a second one to its right.
TEST(WindowStateStore, APlaceOffEveryMonitorIsMovedOntoTheNearestOne) {
  const std::vector<platform::ScreenArea> one{{0, 30, 1280, 994}};
  const std::vector<platform::ScreenArea> two{{0, 30, 1280, 994}, {1280, 0, 1920, 1080}};
  struct Case {
    const char* what;
    std::int32_t x, y;
    std::uint32_t w, h;
    const std::vector<platform::ScreenArea>& areas;
    std::pair<std::int32_t, std::int32_t> placed;
  };
  const std::vector<platform::ScreenArea> none;
  for (const Case& c : std::initializer_list<Case>{
           {"on screen", 100, 120, 382, 572, one, {100, 120}},
           {"partly off, its caption still on screen", 1000, 800, 382, 572, one, {1000, 800}},
           {"on the monitor unplugged since", 3000, 2000, 382, 572, one, {898, 452}},
           {"left of every monitor", -900, 200, 382, 572, one, {0, 200}},
           {"above the panel's edge by a little", 200, -560, 382, 572, one, {200, 30}},
           {"on the second monitor", 2000, 100, 382, 572, two, {2000, 100}},
           {"beyond the second monitor", 5000, 100, 382, 572, two, {2818, 100}},
           {"larger than the monitor", 3000, 2000, 1600, 1200, one, {-160, -73}},
           {"no monitors known", 3000, 2000, 382, 572, none, {3000, 2000}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(place_on_screen(c.x, c.y, c.w, c.h, c.areas), c.placed);
  }

  // On restore; the record keeps what was saved.
  platform::null_backend::NullWindow window(window_config(), {});
  window.screen = one;
  const WindowStateRecord saved{382, 572, WindowPosition{3000, 2000, 3000, 2000}, false, false, false, false};
  ASSERT_TRUE(apply_window_state(window, saved, state_all));
  EXPECT_EQ(std::tie(window.placement.x, window.placement.y), std::make_tuple(898, 452));
}

}  // namespace
}  // namespace dusklight::shell
