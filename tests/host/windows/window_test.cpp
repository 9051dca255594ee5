// The `main` window itself, a real Win32 window under Wine, with a WebView2 runtime that is there
// but never finishes starting: the window as the configuration makes it, its limits, and the close
// request that goes to the shell instead of closing it.

#include <gtest/gtest.h>

#include <vector>

#include "config/app_config.hpp"
#include "platform/windows/event_loop.hpp"
#include "support.hpp"
#include "webview2_doubles.h"

namespace dusklight::windows_tests {
namespace {

using platform::windows_backend::WebView2Loader;

// The `main` window as the shell makes it, its page at the embedded origin.
config::WindowConfig main_window(const config::AppConfig& config) {
  auto configured = config.windows.at(0);
  configured.url = config.page_origin() + "/" + configured.url;
  return configured;
}

HRESULT STDAPICALLTYPE never_starts(bool, WebView2Loader::RuntimeKind, PCWSTR, IUnknown*,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
  return S_OK;
}

// The environment the runtime below hands out at once.
ICoreWebView2Environment* doubles = nullptr;

HRESULT STDAPICALLTYPE starts_with_doubles(bool, WebView2Loader::RuntimeKind, PCWSTR, IUnknown*,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return handler->Invoke(S_OK, doubles);
}

TEST(WindowsWindow, IsMadeAsConfiguredAndAsksTheShellBeforeClosing) {
  const auto config = config::build_app_config();
  auto loop =
      platform::windows_backend::make_event_loop_with(config, WebView2Loader::from(never_starts, "131.0.2903.40"));
  ASSERT_TRUE(loop) << loop.error();
  int close_requests = 0;
  std::vector<bool> focus;
  platform::WebviewHooks hooks;
  hooks.on_close_requested = [&](platform::Window&) { ++close_requests; };
  hooks.on_focus_changed = [&](platform::Window&, bool focused) { focus.push_back(focused); };
  auto configured = main_window(config);
  auto window = (*loop)->create_window(configured, hooks);
  ASSERT_TRUE(window) << window.error();
  auto& main = **window;

  // Hidden at start, frameless, with the configured title and limits.
  EXPECT_EQ(main.label(), "main");
  EXPECT_FALSE(main.is_visible());
  EXPECT_EQ(main.title(), "Dusklight");
  EXPECT_FALSE(main.flag(platform::WindowFlag::decorated));
  EXPECT_FALSE(main.flag(platform::WindowFlag::maximizable));
  EXPECT_TRUE(main.flag(platform::WindowFlag::resizable));
  const auto start = main.geometry();
  EXPECT_EQ(start.width, 382U);
  EXPECT_EQ(start.height, 572U);

  // A size outside the limits is brought within them (320..500 x 572..736).
  ASSERT_TRUE(main.set_geometry(100, 120, 1000, 100));
  auto placed = main.geometry();
  EXPECT_EQ(placed.x, 100);
  EXPECT_EQ(placed.y, 120);
  EXPECT_EQ(placed.width, 500U);
  EXPECT_EQ(placed.height, 572U);

  HWND handle = FindWindowW(L"DusklightWindow", L"Dusklight");
  ASSERT_NE(handle, nullptr);
  // The close button, Alt+F4 or the task bar: the shell is asked, the window stays.
  SendMessageW(handle, WM_CLOSE, 0, 0);
  EXPECT_EQ(close_requests, 1);
  EXPECT_TRUE(IsWindow(handle));

  ASSERT_TRUE(main.show());
  EXPECT_TRUE(main.is_visible());
  SendMessageW(handle, WM_ACTIVATE, WA_ACTIVE, 0);
  SendMessageW(handle, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_GE(focus.size(), 2U);
  if (focus.size() >= 2) {
    EXPECT_TRUE(focus[focus.size() - 2]);
    EXPECT_FALSE(focus.back());
  }
  // Minimized, it reports (and so saves) the place and size it comes back to, not the parking spot.
  ASSERT_TRUE(main.minimize());
  EXPECT_TRUE(IsIconic(handle));
  const auto minimized = main.geometry();
  EXPECT_EQ(minimized.x, 100);
  EXPECT_EQ(minimized.y, 120);
  EXPECT_EQ(minimized.restored_x, 100);
  EXPECT_EQ(minimized.restored_y, 120);
  EXPECT_EQ(minimized.width, 500U);
  EXPECT_EQ(minimized.height, 572U);
  ASSERT_TRUE(main.unminimize());

  // The colour mode's announcement, which reaches hidden windows too: each new mode is told once.
  std::vector<bool> told;
  (*loop)->watch_colour_scheme([&](bool dark) { told.push_back(dark); });
  const auto announce = [&](DWORD apps_light) {
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                    L"AppsUseLightTheme", REG_DWORD, &apps_light, sizeof(apps_light));
    SendMessageW(handle, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  };
  announce(0);
  announce(0);
  SendMessageW(handle, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
  announce(1);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));

  ASSERT_TRUE(main.hide());
  EXPECT_FALSE(main.is_visible());

  window->reset();
  EXPECT_FALSE(IsWindow(handle));
}

// The shell hears each time the window comes up or goes, whoever showed or hid it, once a change.
TEST(WindowsWindow, TellsEachVisibilityChangeOnce) {
  const auto config = config::build_app_config();
  auto loop =
      platform::windows_backend::make_event_loop_with(config, WebView2Loader::from(never_starts, "131.0.2903.40"));
  ASSERT_TRUE(loop) << loop.error();
  std::vector<bool> told;
  platform::WebviewHooks hooks;
  hooks.on_visibility_changed = [&](platform::Window&, bool visible) { told.push_back(visible); };
  auto configured = main_window(config);
  auto window = (*loop)->create_window(configured, hooks);
  ASSERT_TRUE(window) << window.error();
  auto& main = **window;
  HWND handle = FindWindowW(L"DusklightWindow", L"Dusklight");
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(told.empty()) << "it starts hidden";

  ASSERT_TRUE(main.show());
  ASSERT_TRUE(main.show());
  ASSERT_TRUE(main.hide());
  ASSERT_TRUE(main.hide());
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  // Others than the shell: the system's own calls, with and without WM_SHOWWINDOW.
  ShowWindow(handle, SW_SHOWNA);
  SetWindowPos(handle, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(handle, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_TRUE(main.is_visible());

  // A window that goes while shown says nothing more: the shell is letting it go.
  window->reset();
  EXPECT_EQ(told.size(), 5U);
}

// Hidden, the webview is asked to hold little memory; shown, the normal amount. A runtime without
// the interface of that request is left alone.
TEST(WindowsWindow, TheWebviewAimsForLowMemoryWhileHidden) {
  const auto config = config::build_app_config();
  auto configured = main_window(config);
  for (const bool with_target : {true, false}) {
    SCOPED_TRACE(with_target ? "a runtime with the memory target" : "a runtime before it");
    WebView2DoubleRecord record{};
    doubles = webview2_double_environment(with_target ? 1 : 0, &record);
    ASSERT_NE(doubles, nullptr);
    auto loop = platform::windows_backend::make_event_loop_with(
        config, WebView2Loader::from(starts_with_doubles, "131.0.2903.40"));
    ASSERT_TRUE(loop) << loop.error();
    auto window = (*loop)->create_window(configured, {});
    ASSERT_TRUE(window) << window.error();
    ASSERT_EQ(record.webviews_made, 1);
    auto& main = **window;

    // The window starts hidden; each show and hide after that is one request.
    ASSERT_TRUE(main.show());
    ASSERT_TRUE(main.hide());
    ASSERT_TRUE(main.show());
    window->reset();
    const std::vector<COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL> asked(record.targets,
                                                                    record.targets + record.target_count);
    constexpr auto low = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW;
    constexpr auto normal = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
    if (with_target) {
      EXPECT_EQ(asked, (std::vector{low, normal, low, normal}));
    } else {
      EXPECT_TRUE(asked.empty());
    }
    webview2_double_forget(&record);
    doubles->Release();
  }
}

// A window hidden where no monitor is any more (its monitor unplugged meanwhile) is shown on one,
// and a change of the displays brings it back as well; one that is partly on a monitor stays.
TEST(WindowsWindow, AWindowOffEveryMonitorIsShownOnTheNearest) {
  const auto config = config::build_app_config();
  auto loop =
      platform::windows_backend::make_event_loop_with(config, WebView2Loader::from(never_starts, "131.0.2903.40"));
  ASSERT_TRUE(loop) << loop.error();
  auto configured = main_window(config);
  auto window = (*loop)->create_window(configured, {});
  ASSERT_TRUE(window) << window.error();
  HWND handle = FindWindowW(L"DusklightWindow", L"Dusklight");
  ASSERT_NE(handle, nullptr);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const auto park = [&](int x, int y) {
    SetWindowPos(handle, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  const auto inside = [&] {
    RECT outer{};
    GetWindowRect(handle, &outer);
    return outer.left >= work.left && outer.top >= work.top && outer.right <= work.right && outer.bottom <= work.bottom;
  };

  park(-20000, -20000);
  ASSERT_TRUE((*window)->show());
  EXPECT_TRUE(inside());
  ASSERT_TRUE((*window)->hide());

  park(work.right + 5000, work.top + 10);
  SendMessageW(handle, WM_DISPLAYCHANGE, 32, MAKELPARAM(work.right, work.bottom));
  EXPECT_TRUE(inside());

  // Half off the right edge: enough of it is there to be taken hold of.
  park(work.right - 100, work.top + 10);
  ASSERT_TRUE((*window)->show());
  RECT outer{};
  GetWindowRect(handle, &outer);
  EXPECT_EQ(outer.left, work.right - 100);
  window->reset();
}

// A frameless window that may be resized is sized from strips along its edges, which the webview
// leaves uncovered; a maximized one, or one that may not be resized, is client area to the edge.
TEST(WindowsWindow, TheEdgesOfAResizableFramelessWindowAreResizeBorders) {
  const auto config = config::build_app_config();
  auto configured = main_window(config);
  for (const bool resizable : {true, false}) {
    SCOPED_TRACE(resizable ? "resizable" : "fixed size");
    configured.resizable = resizable;
    WebView2DoubleRecord record{};
    doubles = webview2_double_environment(1, &record);
    auto loop = platform::windows_backend::make_event_loop_with(
        config, WebView2Loader::from(starts_with_doubles, "131.0.2903.40"));
    ASSERT_TRUE(loop) << loop.error();
    auto window = (*loop)->create_window(configured, {});
    ASSERT_TRUE(window) << window.error();
    HWND handle = FindWindowW(L"DusklightWindow", L"Dusklight");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE((*window)->show());
    EXPECT_EQ((GetWindowLongPtrW(handle, GWL_STYLE) & WS_THICKFRAME) != 0, resizable);

    RECT outer{};
    GetWindowRect(handle, &outer);
    RECT client{};
    GetClientRect(handle, &client);
    EXPECT_EQ(client.right, outer.right - outer.left) << "the client area is the whole window";
    const int border = resizable ? GetSystemMetricsForDpi(SM_CXSIZEFRAME, GetDpiForWindow(handle)) : 0;
    EXPECT_EQ(record.bounds.left, border);
    EXPECT_EQ(record.bounds.top, border);
    EXPECT_EQ(record.bounds.right, client.right - border);
    EXPECT_EQ(record.bounds.bottom, client.bottom - border);

    const LONG mid_x = (outer.left + outer.right) / 2;
    const LONG mid_y = (outer.top + outer.bottom) / 2;
    const LONG last_x = outer.right - 1;
    const LONG last_y = outer.bottom - 1;
    const struct {
      LONG x;
      LONG y;
      LRESULT hit;
    } cases[] = {
        {outer.left, mid_y, HTLEFT},        {last_x, mid_y, HTRIGHT},
        {mid_x, outer.top, HTTOP},          {mid_x, last_y, HTBOTTOM},
        {outer.left, outer.top, HTTOPLEFT}, {last_x, outer.top, HTTOPRIGHT},
        {outer.left, last_y, HTBOTTOMLEFT}, {last_x, last_y, HTBOTTOMRIGHT},
        {mid_x, mid_y, HTCLIENT},           {outer.left + 6, outer.top, HTTOPLEFT},
    };
    for (const auto& c : cases) {
      const LRESULT hit = SendMessageW(handle, WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y));
      EXPECT_EQ(hit, resizable ? c.hit : HTCLIENT) << "at " << c.x - outer.left << ", " << c.y - outer.top;
    }

    if (resizable) {
      // Maximized, the webview fills the window and nothing sizes it.
      ShowWindow(handle, SW_MAXIMIZE);
      GetClientRect(handle, &client);
      EXPECT_EQ(record.bounds.left, 0);
      EXPECT_EQ(record.bounds.right, client.right);
      GetWindowRect(handle, &outer);
      EXPECT_EQ(SendMessageW(handle, WM_NCHITTEST, 0, MAKELPARAM(outer.left + 1, (outer.top + outer.bottom) / 2)),
                HTCLIENT);
    }
    window->reset();
    webview2_double_forget(&record);
    doubles->Release();
  }
}

// The session's end (a log off, or the restart manager closing the program) is told to the shell,
// which keeps what must outlive the process, and the loop ends; a cancelled end changes nothing.
TEST(WindowsWindow, TheEndOfTheSessionIsToldAndEndsTheLoop) {
  const auto config = config::build_app_config();
  auto configured = main_window(config);
  for (const LPARAM reason : {LPARAM{ENDSESSION_LOGOFF}, LPARAM{ENDSESSION_CLOSEAPP}}) {
    SCOPED_TRACE(reason == ENDSESSION_LOGOFF ? "log off" : "closed for an update");
    auto loop =
        platform::windows_backend::make_event_loop_with(config, WebView2Loader::from(never_starts, "131.0.2903.40"));
    ASSERT_TRUE(loop) << loop.error();
    int told = 0;
    platform::WebviewHooks hooks;
    hooks.on_session_end = [&](platform::Window&) { ++told; };
    std::unique_ptr<platform::Window> window;
    const int status = (*loop)->run([&] {
      auto made = (*loop)->create_window(configured, hooks);
      ASSERT_TRUE(made) << made.error();
      window = std::move(*made);
      HWND handle = FindWindowW(L"DusklightWindow", L"Dusklight");
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(SendMessageW(handle, WM_QUERYENDSESSION, 0, reason), TRUE);
      SendMessageW(handle, WM_ENDSESSION, FALSE, reason);
      EXPECT_EQ(told, 0) << "a cancelled end";
      SendMessageW(handle, WM_ENDSESSION, TRUE, reason);
    });
    EXPECT_EQ(told, 1);
    EXPECT_EQ(status, 0);
  }
}

// The message box of this thread, read and closed from a timer that fires inside its loop.
struct MessageBoxSeen {
  static inline std::string text;
  static void CALLBACK look(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = FindWindowW(L"#32770", L"Dusklight");
    if (dialog == nullptr) return;
    KillTimer(nullptr, timer);
    text = dialog_text(dialog);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  }
};

// The first webview of the process does not start: the runtime cannot run here. The user is told,
// and the loop ends with a failure status instead of waiting with a window that has no page.
TEST(WindowsWindow, AFirstWebviewThatCannotStartIsToldAndEndsTheLoop) {
  const auto config = config::build_app_config();
  auto configured = main_window(config);
  WebView2DoubleRecord record{};
  record.fail_controllers = 1;
  doubles = webview2_double_environment(1, &record);
  std::vector<std::string> logged;
  auto loop = platform::windows_backend::make_event_loop_with(
      config, WebView2Loader::from(starts_with_doubles, "131.0.2903.40"),
      [&](std::string_view, std::string_view message) { logged.emplace_back(message); });
  ASSERT_TRUE(loop) << loop.error();
  std::unique_ptr<platform::Window> window;
  MessageBoxSeen::text.clear();
  SetTimer(nullptr, 0, 100, &MessageBoxSeen::look);
  const int status = (*loop)->run([&] {
    auto made = (*loop)->create_window(configured, {});
    ASSERT_TRUE(made) << made.error();
    window = std::move(*made);
  });
  EXPECT_EQ(status, 1);
  EXPECT_NE(MessageBoxSeen::text.find("installed but could not start"), std::string::npos) << MessageBoxSeen::text;
  ASSERT_EQ(logged.size(), 1U);
  EXPECT_NE(logged[0].find("the webview could not start"), std::string::npos) << logged[0];
  window.reset();
  webview2_double_forget(&record);
  doubles->Release();
}

}  // namespace
}  // namespace dusklight::windows_tests
