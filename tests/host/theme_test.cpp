#include "app/theme.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace dusklight::app {
namespace {

// Records every call in order; values named in `failing` refuse to be written.
class RecordingStore final : public platform::ColourModeStore {
 public:
  [[nodiscard]] std::array<std::string_view, 2> value_names() const override {
    return {"SystemUsesLightTheme", "AppsUseLightTheme"};
  }
  std::expected<void, std::string> set_value(std::string_view name, std::uint32_t data) override {
    calls.push_back("set " + std::string(name) + "=" + std::to_string(data));
    if (const auto it = failing.find(std::string(name)); it != failing.end()) return std::unexpected(it->second);
    return {};
  }
  void broadcast_change() override { calls.emplace_back("broadcast"); }
  [[nodiscard]] std::expected<bool, std::string> is_dark() const override { return false; }

  std::vector<std::string> calls;
  std::map<std::string, std::string> failing;
};

TEST(SetSystemTheme, WritesBothValuesInOrderThenBroadcastsTwice) {
  for (const bool light : {true, false}) {
    RecordingStore store;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(set_system_theme(store, light).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string data = light ? "1" : "0";
    EXPECT_EQ(store.calls, (std::vector<std::string>{"set SystemUsesLightTheme=" + data,
                                                     "set AppsUseLightTheme=" + data, "broadcast", "broadcast"}));
  }
}

TEST(SetSystemTheme, AFailedValueIsReportedAndTheRestStillRuns) {
  RecordingStore store;
  store.failing = {{"SystemUsesLightTheme", "Failed to open registry key. Error code: 2"},
                   {"AppsUseLightTheme", "Failed to set registry value. Error code: 5"}};
  testing::internal::CaptureStderr();
  const auto switched = set_system_theme(store, false);
  ASSERT_FALSE(switched.has_value());
  EXPECT_EQ(switched.error(),
            "Error setting registry value 'SystemUsesLightTheme': Failed to open registry key. Error code: 2; "
            "Error setting registry value 'AppsUseLightTheme': Failed to set registry value. Error code: 5");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error setting registry value 'SystemUsesLightTheme': Failed to open registry key. Error code: 2\n"
            "Error setting registry value 'AppsUseLightTheme': Failed to set registry value. Error code: 5\n");
  EXPECT_EQ(store.calls, (std::vector<std::string>{"set SystemUsesLightTheme=0", "set AppsUseLightTheme=0", "broadcast",
                                                   "broadcast"}));
}

}  // namespace
}  // namespace dusklight::app
