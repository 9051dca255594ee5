#pragma once
// The tray on Windows: one notification-area icon owned by a hidden window of its own, which
// receives the icon's mouse notifications, the menu's commands and Explorer's restarts.

#include <windows.h>

#include "platform/tray.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform::windows_backend {

// The message the notification area sends the window for pointer events on the icon; its lParam
// is the mouse message (WM_RBUTTONUP, WM_LBUTTONDBLCLK, ...).
constexpr UINT tray_callback_message = WM_APP + 1;
// The icon's number among this window's icons (it has one).
constexpr UINT tray_icon_id = 1;

// An icon from straight-alpha RGBA rows, top row first, `size` pixels square.
std::expected<UniqueIcon, std::string> icon_from_rgba(const std::vector<std::uint8_t>& rgba, int size);

// The call every change of the icon goes through: Shell_NotifyIconW, unless a test stands in.
using NotifyIconCall = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);

// The first wait before the icon is added again after the notification area refused it, and the
// longest; each refusal doubles the wait in between.
constexpr UINT first_icon_retry_ms = 500;
constexpr UINT last_icon_retry_ms = 30000;

class NotifyIconTray : public Tray {
 public:
  // The hidden top-level window behind the icon (top-level, so it hears "TaskbarCreated").
  [[nodiscard]] virtual HWND window() const = 0;
  // The command number the current menu gives the item `id`, or 0 when it has no such item.
  [[nodiscard]] virtual UINT command_of(const std::string& id) const = 0;
};

// The tray over `call` instead of Shell_NotifyIconW.
std::expected<std::unique_ptr<NotifyIconTray>, std::string> make_notify_icon_tray(TrayOptions options,
                                                                                  NotifyIconCall call);

}  // namespace dusklight::platform::windows_backend
