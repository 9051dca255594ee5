// The loop's one-shot timers, as Win32 timers on its task window under Wine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "platform/windows/event_loop.hpp"
#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

using namespace std::chrono_literals;
using platform::windows_backend::WebView2Loader;

HRESULT STDAPICALLTYPE never_starts(bool, WebView2Loader::RuntimeKind, PCWSTR, IUnknown*,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
  return S_OK;
}

TEST(WindowsLoop, TimersFireOnceInTheirOrderUnlessDropped) {
  const auto config = config::build_app_config();
  auto loop =
      platform::windows_backend::make_event_loop_with(config, WebView2Loader::from(never_starts, "131.0.2903.40"));
  ASSERT_TRUE(loop) << loop.error();
  std::vector<std::string> fired;
  const auto note = [&](std::string name) { return [&fired, name] { fired.push_back(name); }; };

  auto late = (*loop)->start_timer(120ms, note("late"));
  auto early = (*loop)->start_timer(20ms, note("early"));
  auto dropped = (*loop)->start_timer(60ms, note("dropped"));
  // Longer than one Win32 timer waits: it must not fire at once.
  auto distant = (*loop)->start_timer(std::chrono::days{30}, note("distant"));
  // One that drops its own handle as it runs, and starts another.
  std::unique_ptr<platform::Timer> chained;
  std::unique_ptr<platform::Timer> self = (*loop)->start_timer(40ms, [&] {
    fired.emplace_back("self");
    self.reset();
    chained = (*loop)->start_timer(10ms, note("chained"));
  });
  dropped.reset();

  ASSERT_TRUE(pump_until([&] { return fired.size() >= 4; }, 5s));
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"early", "self", "chained", "late"}));
  // A handle dropped after its timer fired has nothing left to do.
  late.reset();
  early.reset();
}

}  // namespace
}  // namespace dusklight::windows_tests
