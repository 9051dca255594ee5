// The notification-area icon through Shell_NotifyIconW, its popup menu, and its re-appearance
// after Explorer restarts.
//
// Shell_NotifyIconW often fails while Windows is still starting, which is when a program of the
// Run key starts: an icon the notification area refused is added again on a timer, at growing
// intervals, until it is there. A change the notification area refuses (the icon was lost with
// it) adds the icon again as it now is.

// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <map>
#include <utility>

#include "platform/windows/notify_icon.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform {

namespace windows_backend {

namespace {

constexpr const wchar_t* window_class = L"DusklightTrayWindow";
constexpr std::size_t tooltip_units = std::size(NOTIFYICONDATAW{}.szTip) - 1;  // 127, plus the NUL
constexpr UINT_PTR retry_timer = 1;

// A menu caption shown as written: "&" would otherwise underline the next letter as an accelerator.
std::wstring literal_caption(const std::string& caption) {
  std::wstring shown;
  for (const wchar_t c : widen(caption)) {
    if (c == L'&') shown += L'&';
    shown += c;
  }
  return shown;
}

class Win32Tray final : public NotifyIconTray {
 public:
  static std::expected<std::unique_ptr<Win32Tray>, std::string> create(TrayOptions options, NotifyIconCall call) {
    auto icon = icon_from_rgba(options.icon_rgba, options.icon_size);
    if (!icon) return std::unexpected(icon.error());
    if (auto registered = register_window_class(window_class, &Win32Tray::procedure); !registered) {
      return std::unexpected(registered.error());
    }

    std::unique_ptr<Win32Tray> tray(new Win32Tray(std::move(options), std::move(*icon), call));
    tray->window_.reset(CreateWindowExW(0, window_class, L"Dusklight", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), tray.get()));
    if (!tray->window_) return std::unexpected("cannot create the tray's window: " + last_error_text());
    // An elevated instance hears Explorer's restart only if it lets the message in.
    if (tray->taskbar_created_ != 0) {
      ChangeWindowMessageFilterEx(tray->window_.get(), tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
    }

    auto menu = tray->build_menu(tray->options_.menu);
    if (!menu) return std::unexpected(menu.error());
    tray->take_menu(std::move(*menu));
    tray->tooltip_ = fit(tray->options_.tooltip);
    // When the taskbar is not up yet (an early start at logon), the icon is added as soon as
    // Explorer announces it with "TaskbarCreated", or by the retry, whichever comes first.
    tray->add_icon();
    return tray;
  }

  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  ~Win32Tray() override {
    NOTIFYICONDATAW data = icon_data(0);
    notify_(NIM_DELETE, &data);
    if (window_) KillTimer(window_.get(), retry_timer);
    // The window goes before the state its procedure reads.
    if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    window_.reset();
  }

  std::expected<void, std::string> set_menu(Menu menu) override {
    auto built = build_menu(menu);
    if (!built) return std::unexpected(built.error());
    take_menu(std::move(*built));
    return {};
  }

  std::expected<void, std::string> set_tooltip(std::string tooltip) override {
    std::wstring fitted = fit(tooltip);
    NOTIFYICONDATAW data = icon_data(NIF_TIP);
    copy_tip(data, fitted);
    tooltip_ = std::move(fitted);
    // While a retry waits, the icon is not there: the retry adds it with this tooltip.
    if (retry_ms_ != 0) return {};
    if (notify_(NIM_MODIFY, &data) == FALSE && !add_icon()) {
      return std::unexpected("the notification area refused the tooltip; the icon is added again later");
    }
    return {};
  }

  [[nodiscard]] HWND window() const override { return window_.get(); }

  [[nodiscard]] UINT command_of(const std::string& id) const override {
    const auto it = std::find_if(commands_.begin(), commands_.end(), [&](const auto& row) { return row.second == id; });
    return it == commands_.end() ? 0 : it->first;
  }

 private:
  struct BuiltMenu {
    UniqueMenu menu;
    std::map<UINT, std::string> commands;
  };

  Win32Tray(TrayOptions options, UniqueIcon icon, NotifyIconCall call)
      : options_(std::move(options)),
        icon_(std::move(icon)),
        notify_(call),
        taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {}

  static std::wstring fit(const std::string& tooltip) {
    std::wstring wide = widen(fit_tooltip(tooltip, tooltip_units));
    // Invalid UTF-8 is counted a unit a byte but may widen differently; the limit holds regardless.
    if (wide.size() > tooltip_units) wide.resize(tooltip_units);
    return wide;
  }

  static void copy_tip(NOTIFYICONDATAW& data, const std::wstring& tip) {
    std::copy_n(tip.c_str(), std::min(tip.size(), tooltip_units) + 1, data.szTip);
    data.szTip[tooltip_units] = L'\0';
  }

  // Command numbers run on across menus, so a command from a menu that was replaced while it was
  // open names no item of the new one.
  std::expected<BuiltMenu, std::string> build_menu(const Menu& menu) {
    BuiltMenu built{UniqueMenu(CreatePopupMenu()), {}};
    if (!built.menu) return std::unexpected("cannot create the tray menu: " + last_error_text());
    for (const auto& entry : menu.entries) {
      BOOL added = FALSE;
      if (const auto* item = std::get_if<MenuItem>(&entry)) {
        next_command_ = next_command_ >= 0xFFFF ? 1 : next_command_ + 1;
        added = AppendMenuW(built.menu.get(), MF_STRING, next_command_, literal_caption(item->caption).c_str());
        built.commands.emplace(next_command_, item->id);
      } else {
        added = AppendMenuW(built.menu.get(), MF_SEPARATOR, 0, nullptr);
      }
      if (added == FALSE) return std::unexpected("cannot add a row to the tray menu: " + last_error_text());
    }
    return built;
  }

  void take_menu(BuiltMenu built) {
    menu_ = std::move(built.menu);
    commands_ = std::move(built.commands);
  }

  [[nodiscard]] NOTIFYICONDATAW icon_data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_.get();
    data.uID = tray_icon_id;
    data.uFlags = flags;
    return data;
  }

  // Adds the icon; when the notification area refuses, the retry timer tries again.
  bool add_icon() {
    NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    data.uCallbackMessage = tray_callback_message;
    data.hIcon = icon_.get();
    copy_tip(data, tooltip_);
    // The icon may still be there (a "TaskbarCreated" of an Explorer that kept it): then it is
    // brought up to date instead.
    if (notify_(NIM_ADD, &data) != FALSE || notify_(NIM_MODIFY, &data) != FALSE) {
      if (std::exchange(retry_ms_, 0U) != 0) KillTimer(window_.get(), retry_timer);
      return true;
    }
    retry_ms_ = retry_ms_ == 0 ? first_icon_retry_ms : std::min(retry_ms_ * 2, last_icon_retry_ms);
    SetTimer(window_.get(), retry_timer, retry_ms_, nullptr);
    return false;
  }

  void open_menu() {
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if our window is in the foreground.
    SetForegroundWindow(window_.get());
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu_.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, window_.get(), nullptr);
    PostMessageW(window_.get(), WM_NULL, 0, 0);
  }

  void pointer(TrayEventKind kind, MouseButton button) {
    if (options_.on_icon_event) options_.on_icon_event(*this, TrayIconEvent{kind, button, Activation{}});
  }

  void notified(UINT mouse_message) {
    switch (mouse_message) {
      case WM_LBUTTONUP:
        pointer(TrayEventKind::click, MouseButton::left);
        if (options_.menu_on_left_click) open_menu();
        break;
      case WM_RBUTTONUP:
        pointer(TrayEventKind::click, MouseButton::right);
        open_menu();
        break;
      case WM_MBUTTONUP:
        pointer(TrayEventKind::click, MouseButton::middle);
        break;
      case WM_LBUTTONDBLCLK:
        pointer(TrayEventKind::double_click, MouseButton::left);
        break;
      case WM_RBUTTONDBLCLK:
        pointer(TrayEventKind::double_click, MouseButton::right);
        break;
      case WM_MBUTTONDBLCLK:
        pointer(TrayEventKind::double_click, MouseButton::middle);
        break;
      case WM_MOUSEMOVE:
        pointer(TrayEventKind::move, MouseButton::left);
        break;
      default:
        break;
    }
  }

  void command(UINT number) {
    const auto it = commands_.find(number);
    if (it == commands_.end()) return;
    const std::string id = it->second;  // the handler may replace the menu
    if (options_.on_menu) options_.on_menu(id, Activation{});
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* tray = window_owner<Win32Tray>(window, message, lparam);
    if (tray != nullptr) {
      if (message == tray_callback_message && wparam == tray_icon_id) {
        tray->notified(LOWORD(lparam));
        return 0;
      }
      if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        tray->command(LOWORD(wparam));
        return 0;
      }
      if (message == tray->taskbar_created_ && message != 0) {
        tray->add_icon();
        return 0;
      }
      if (message == WM_TIMER && wparam == retry_timer) {
        tray->add_icon();
        return 0;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  TrayOptions options_;
  UniqueIcon icon_;
  NotifyIconCall notify_;
  UINT taskbar_created_;
  // The wait before the next try to add the icon, or 0 while it is there.
  UINT retry_ms_ = 0;
  UniqueWindow window_;
  UniqueMenu menu_;
  std::map<UINT, std::string> commands_;
  UINT next_command_ = 0;
  std::wstring tooltip_;
};

}  // namespace

std::expected<UniqueIcon, std::string> icon_from_rgba(const std::vector<std::uint8_t>& rgba, int size) {
  if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4) {
    return std::unexpected("the tray icon image is not a square RGBA image");
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = size;
  header.bV5Height = -size;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  // With DIB_RGB_COLORS the section needs no device context.
  UniqueBitmap colour(
      CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!colour || bits == nullptr) return std::unexpected("cannot create the tray icon image: " + last_error_text());
  auto* pixels = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {  // RGBA -> BGRA
    pixels[i] = rgba[i + 2];
    pixels[i + 1] = rgba[i + 1];
    pixels[i + 2] = rgba[i];
    pixels[i + 3] = rgba[i + 3];
  }
  // With an alpha channel in the colour image the mask is not used, but an icon must have one.
  UniqueBitmap mask(CreateBitmap(size, size, 1, 1, nullptr));
  if (!mask) return std::unexpected("cannot create the tray icon mask: " + last_error_text());
  ICONINFO info{TRUE, 0, 0, mask.get(), colour.get()};
  UniqueIcon icon(CreateIconIndirect(&info));
  if (!icon) return std::unexpected("cannot create the tray icon: " + last_error_text());
  return icon;
}

std::expected<std::unique_ptr<NotifyIconTray>, std::string> make_notify_icon_tray(TrayOptions options,
                                                                                  NotifyIconCall call) {
  auto tray = Win32Tray::create(std::move(options), call);
  if (!tray) return std::unexpected(tray.error());
  return std::unique_ptr<NotifyIconTray>(std::move(*tray));
}

}  // namespace windows_backend

std::expected<std::unique_ptr<Tray>, std::string> make_tray(TrayOptions options) {
  auto tray = windows_backend::make_notify_icon_tray(std::move(options), &Shell_NotifyIconW);
  if (!tray) return std::unexpected(tray.error());
  return std::unique_ptr<Tray>(std::move(*tray));
}

}  // namespace dusklight::platform
