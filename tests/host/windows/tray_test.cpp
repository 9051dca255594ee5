// The notification-area icon under Wine's real Shell_NotifyIconW (Wine's tray needs an X display).
// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/notify_icon.hpp"
#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

using platform::Menu;
using platform::MenuItem;
using platform::MenuSeparator;
using platform::MouseButton;
using platform::TrayEventKind;
using platform::windows_backend::NotifyIconTray;
using platform::windows_backend::tray_callback_message;
using platform::windows_backend::tray_icon_id;

Menu menu_of(std::vector<platform::MenuEntry> entries) { return *Menu::create(std::move(entries)); }

struct Heard {
  std::vector<std::string> chosen;
  std::vector<std::pair<TrayEventKind, MouseButton>> events;
};

std::unique_ptr<platform::Tray> make_test_tray(Heard& heard) {
  platform::TrayOptions options;
  options.id = "com.Dusklight.test";
  options.title = "Dusklight";
  options.icon_size = 16;
  options.icon_rgba.assign(16 * 16 * 4, 0x80);
  options.tooltip = "Dusklight Switching App";
  options.menu = menu_of({*MenuItem::create("show", "show"), *MenuItem::create("quit", "quit")});
  options.on_menu = [&](const std::string& id, const platform::Activation&) { heard.chosen.push_back(id); };
  options.on_icon_event = [&](platform::Tray&, const platform::TrayIconEvent& event) {
    heard.events.emplace_back(event.kind, event.button);
  };
  auto tray = platform::make_tray(std::move(options));
  EXPECT_TRUE(tray.has_value()) << tray.error();
  return tray ? std::move(*tray) : nullptr;
}

// Whether the notification area holds our icon: only an icon that is there can be modified.
bool icon_present(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = tray_icon_id;
  data.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void notify(HWND window, UINT mouse_message) {
  SendMessageW(window, tray_callback_message, tray_icon_id, mouse_message);
}

// The rows of the popup menu that is open on this thread, read and then closed from a timer that
// fires inside the menu's loop.
struct OpenMenu {
  static inline std::vector<std::wstring> rows;
  static void CALLBACK look(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    if (HWND popup = FindWindowW(L"#32768", nullptr); popup != nullptr) {
      auto* menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
      for (int i = 0; menu != nullptr && i < GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        rows.emplace_back((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) != 0 ? L"---"
                                                                                                        : text);
      }
    }
    EndMenu();
  }
};

TEST(WindowsTray, IconTooltipAndMenuLiveInTheNotificationArea) {
  Heard heard;
  auto tray = make_test_tray(heard);
  ASSERT_TRUE(tray);
  HWND window = dynamic_cast<NotifyIconTray&>(*tray).window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(icon_present(window));

  EXPECT_TRUE(tray->set_tooltip("Dusklight\nLight 06:00 - Dark 18:00").has_value());
  // Longer than the notification area holds, with a surrogate pair across the cut: cut, not refused.
  EXPECT_TRUE(tray->set_tooltip(std::string(126, 'x') + "\xf0\x9f\x8c\x99" + std::string(300, 'y')).has_value());

  ASSERT_TRUE(tray->set_menu(menu_of({*MenuItem::create("show", "Show & hide"), *MenuItem::create("switch", ""),
                                      MenuSeparator{}, *MenuItem::create("quit", "Quit")}))
                  .has_value());

  // The right button opens the menu, whose captions show "&" as written.
  OpenMenu::rows.clear();
  SetTimer(nullptr, 0, 300, &OpenMenu::look);
  notify(window, WM_RBUTTONUP);
  EXPECT_EQ(OpenMenu::rows, (std::vector<std::wstring>{L"Show && hide", L"", L"---", L"Quit"}));

  tray.reset();
  EXPECT_FALSE(icon_present(window)) << "the icon goes with the tray";
}

TEST(WindowsTray, PointerEventsAndMenuChoicesReachTheHandlers) {
  Heard heard;
  auto tray = make_test_tray(heard);
  ASSERT_TRUE(tray);
  auto& icon = dynamic_cast<NotifyIconTray&>(*tray);
  HWND window = icon.window();

  for (const UINT message : {WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONUP, WM_MOUSEMOVE}) {
    notify(window, message);
  }
  using Event = std::pair<TrayEventKind, MouseButton>;
  EXPECT_EQ(heard.events, (std::vector<Event>{{TrayEventKind::click, MouseButton::left},
                                              {TrayEventKind::double_click, MouseButton::left},
                                              {TrayEventKind::double_click, MouseButton::right},
                                              {TrayEventKind::click, MouseButton::middle},
                                              {TrayEventKind::move, MouseButton::left}}));

  const UINT old_show = icon.command_of("show");
  ASSERT_NE(old_show, 0U);
  ASSERT_TRUE(tray->set_menu(menu_of({*MenuItem::create("show", "Show"), *MenuItem::create("switch", "Switch"),
                                      MenuSeparator{}, *MenuItem::create("quit", "Quit")}))
                  .has_value());
  SendMessageW(window, WM_COMMAND, icon.command_of("switch"), 0);
  SendMessageW(window, WM_COMMAND, old_show, 0);  // a row of the replaced menu names nothing now
  SendMessageW(window, WM_COMMAND, icon.command_of("quit"), 0);
  EXPECT_EQ(heard.chosen, (std::vector<std::string>{"switch", "quit"}));
}

// The icon shows the image as given: red stays red (Windows keeps pixels as BGRA), transparency
// stays, and the top row is the top row.
TEST(WindowsTray, IconImageKeepsColoursAlphaAndRows) {
  constexpr int size = 2;
  const std::vector<std::uint8_t> rgba{255, 0, 0,   255, 0, 255, 0, 128,  // top: opaque red, half-clear green
                                       0,   0, 255, 255, 0, 0,   0, 0};   // bottom: opaque blue, clear
  auto icon = platform::windows_backend::icon_from_rgba(rgba, size);
  ASSERT_TRUE(icon.has_value()) << icon.error();

  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon->get(), &info));
  const platform::windows_backend::UniqueBitmap colour(info.hbmColor);
  const platform::windows_backend::UniqueBitmap mask(info.hbmMask);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(rgba.size());
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, colour.get(), 0, size, bgra.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  ASSERT_EQ(rows, size);
  EXPECT_EQ(bgra, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 255, 0, 0, 0, 0}));

  EXPECT_FALSE(platform::windows_backend::icon_from_rgba(rgba, 3).has_value()) << "the size must match the data";
}

// When Explorer restarts, the notification area is empty until each program adds its icon again.
TEST(WindowsTray, IconReturnsWhenTheTaskbarIsCreatedAgain) {
  Heard heard;
  auto tray = make_test_tray(heard);
  ASSERT_TRUE(tray);
  HWND window = dynamic_cast<NotifyIconTray&>(*tray).window();

  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = tray_icon_id;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(icon_present(window));

  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon_present(window));
}

// The notification area as it is early at logon: it refuses the first adds (and any change of
// the icon it does not hold), then takes them.
struct BusyShell {
  static inline int refusals_left = 0;
  static inline int adds = 0;
  static BOOL WINAPI notify(DWORD message, PNOTIFYICONDATAW data) {
    if (message == NIM_ADD) ++adds;
    if (message != NIM_DELETE && refusals_left > 0) {
      if (message == NIM_ADD) --refusals_left;
      return FALSE;
    }
    return Shell_NotifyIconW(message, data);
  }
};

TEST(WindowsTray, AnIconTheNotificationAreaRefusedIsAddedLater) {
  Heard heard;
  platform::TrayOptions options;
  options.icon_size = 16;
  options.icon_rgba.assign(16 * 16 * 4, 0x80);
  options.tooltip = "Dusklight";
  options.menu = menu_of({*MenuItem::create("quit", "quit")});
  BusyShell::refusals_left = 2;
  BusyShell::adds = 0;
  auto tray = platform::windows_backend::make_notify_icon_tray(std::move(options), &BusyShell::notify);
  ASSERT_TRUE(tray.has_value()) << tray.error();
  HWND window = (*tray)->window();
  EXPECT_FALSE(icon_present(window));
  // A tooltip meanwhile is kept for the icon to come.
  EXPECT_TRUE((*tray)->set_tooltip("Dusklight\nLight 06:00").has_value());
  ASSERT_TRUE(pump_until([&] { return icon_present(window); }, std::chrono::milliseconds(5000)));
  EXPECT_EQ(BusyShell::adds, 3);

  // A change refused because the icon went with the notification area adds it again at once.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = tray_icon_id;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_TRUE((*tray)->set_tooltip("Dusklight\nDark 18:00").has_value());
  EXPECT_TRUE(icon_present(window));
  EXPECT_EQ(BusyShell::adds, 4);
  // No retry is left running once the icon is there.
  pump_until([] { return false; }, std::chrono::milliseconds(1200));
  EXPECT_EQ(BusyShell::adds, 4);
}

}  // namespace
}  // namespace dusklight::windows_tests
