// The `main` window as a Win32 window: its place, size, frame and state, and the messages it
// hears. Its webview is in webview.cpp.

// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "platform/windows/colour_mode.hpp"
#include "platform/windows/event_loop_internal.hpp"
#include "platform/windows/monitor_scale.hpp"
#include "platform/windows/os_version.hpp"
#include "platform/windows/window_effects.hpp"

namespace dusklight::platform::windows_backend {

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = window_owner<WebviewWindow>(window, message, lparam);
  if (self == nullptr || message == WM_NCCREATE) return DefWindowProcW(window, message, wparam, lparam);
  // The shell's handlers run from here, and no exception may cross the system's call.
  try {
    return self->handle(window, message, wparam, lparam);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window message %u failed: %s\n", message, e.what());
  } catch (...) {
    std::fprintf(stderr, "window message %u failed\n", message);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

DWORD style_for(const config::WindowConfig& config) {
  // A frameless window that may be resized keeps the sizing frame in its style, drawn nowhere (its
  // client area is the whole window): the system then sizes and snaps it from the borders that
  // WM_NCHITTEST names, and the DWM gives it a shadow.
  const DWORD frameless = WS_POPUP | WS_SYSMENU | (config.resizable ? WS_THICKFRAME : 0);
  DWORD style = config.decorations ? WS_OVERLAPPEDWINDOW : frameless;
  if (config.decorations && !config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
  if (!config.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  return style | WS_CLIPCHILDREN;
}

}  // namespace

std::expected<void, std::string> register_page_window_class() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW page{};
  page.cbSize = sizeof(page);
  page.lpfnWndProc = window_procedure;
  page.hInstance = instance;
  page.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The program's own icon (resource 32512): the title bar and the task switcher show it.
  page.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(32512));
  page.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  page.lpszClassName = window_class;
  if (RegisterClassExW(&page) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected("cannot register the window class: " + last_error_text());
  }
  return {};
}

WebviewWindow::WebviewWindow(WinEventLoop& loop, const config::WindowConfig& config, WebviewHooks hooks,
                             std::string origin)
    : loop_(loop),
      label_(config.label),
      origin_(std::move(origin)),
      hooks_(std::move(hooks)),
      config_(config),
      transparent_(config.transparent),
      focus_(config.focus) {
  DWORD extended = 0;
  if (config.skip_taskbar) extended |= WS_EX_TOOLWINDOW;
  if (config.always_on_top) extended |= WS_EX_TOPMOST;
  window_.reset(CreateWindowExW(extended, window_class, widen(config.title).c_str(), style_for(config), CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this));
  if (!window_) return;
  const auto width = static_cast<std::uint32_t>(config.inner_size.width);
  const auto height = static_cast<std::uint32_t>(config.inner_size.height);
  // Centred on the primary monitor's work area, whose scale the window has now.
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const auto x = static_cast<std::int32_t>(area.left + ((area.right - area.left - to_pixels(width)) / 2));
  const auto y = static_cast<std::int32_t>(area.top + ((area.bottom - area.top - to_pixels(height)) / 2));
  set_geometry(x, y, width, height);
  if (transparent_) {
    // The whole client area is glass: the material, or nothing, shows where the page is clear.
    const MARGINS everywhere{-1, -1, -1, -1};
    DwmExtendFrameIntoClientArea(window_.get(), &everywhere);
  }
  if (!config.window_effects.effects.empty()) set_effects(config.window_effects.effects);
}

WebviewWindow::~WebviewWindow() {
  self_.reset();
  loop_.forget(this);
  close_lost_pages();
  end_page();
  loop_.release_unused_environment();
  // The window procedure no longer reaches this object, which is half gone while the window is
  // destroyed.
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  window_.reset();
}

int WebviewWindow::to_pixels(double dips) const { return static_cast<int>(std::lround(dips * scale())); }

RECT WebviewWindow::outer_for(int width, int height, UINT dpi) const {
  RECT frame{0, 0, width, height};
  // A frameless window's client area is the whole window, whatever its style says.
  if (!config_.decorations) return frame;
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window_.get(), GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window_.get(), GWL_EXSTYLE)), dpi);
  return frame;
}

int WebviewWindow::resize_border() const {
  HWND window = window_.get();
  if (config_.decorations || !config_.resizable || IsZoomed(window) != FALSE || before_fullscreen_) return 0;
  return GetSystemMetricsForDpi(SM_CXSIZEFRAME, GetDpiForWindow(window));
}

LRESULT WebviewWindow::hit_test(HWND window, LPARAM at) const {
  const int border = resize_border();
  RECT outer{};
  GetWindowRect(window, &outer);
  const POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  if (border == 0 || PtInRect(&outer, point) == FALSE) return HTCLIENT;
  // Corners take a longer stretch of each edge, as the system's own frames do.
  const int corner = border * 4;
  const bool left = point.x < outer.left + border;
  const bool right = point.x >= outer.right - border;
  const bool top = point.y < outer.top + border;
  const bool bottom = point.y >= outer.bottom - border;
  const bool near_left = point.x < outer.left + corner;
  const bool near_right = point.x >= outer.right - corner;
  const bool near_top = point.y < outer.top + corner;
  const bool near_bottom = point.y >= outer.bottom - corner;
  if ((top && near_left) || (left && near_top)) return HTTOPLEFT;
  if ((top && near_right) || (right && near_top)) return HTTOPRIGHT;
  if ((bottom && near_left) || (left && near_bottom)) return HTBOTTOMLEFT;
  if ((bottom && near_right) || (right && near_bottom)) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

void WebviewWindow::set_shown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  if (hooks_.on_visibility_changed) hooks_.on_visibility_changed(*this, shown);
}

void WebviewWindow::bring_onto_screen() {
  HWND window = window_.get();
  if (IsIconic(window) != FALSE || IsZoomed(window) != FALSE || before_fullscreen_) return;
  RECT outer{};
  if (GetWindowRect(window, &outer) == FALSE) return;
  // The monitor it overlaps most, or the nearest when it overlaps none.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (GetMonitorInfoW(MonitorFromRect(&outer, MONITOR_DEFAULTTONEAREST), &monitor) == FALSE) return;
  const RECT& work = monitor.rcWork;
  const LONG width = outer.right - outer.left;
  const LONG height = outer.bottom - outer.top;
  // Enough of it to be seen and taken hold of by its top strip: it stays where it is.
  RECT seen{};
  if (IntersectRect(&seen, &outer, &work) != FALSE && seen.right - seen.left >= std::min(width, 64L) &&
      seen.bottom - seen.top >= std::min(height, 48L)) {
    return;
  }
  const auto onto = [](LONG at, LONG size, LONG start, LONG end) {
    if (size > end - start) return start + ((end - start - size) / 2);
    return std::clamp(at, start, end - size);
  };
  SetWindowPos(window, nullptr, onto(outer.left, width, work.left, work.right),
               onto(outer.top, height, work.top, work.bottom), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::expected<void, std::string> WebviewWindow::show() {
  // A monitor unplugged while the window was hidden may have taken its place with it.
  bring_onto_screen();
  // The page comes up with the window, drawn whether or not the window gets the focus.
  follow_window(true);
  ShowWindow(window_.get(), focus_ || activation_ ? SW_SHOW : SW_SHOWNA);
  activation_.reset();
  set_shown(is_visible());
  return {};
}

std::expected<void, std::string> WebviewWindow::hide() {
  ShowWindow(window_.get(), SW_HIDE);
  follow_window(false);
  set_shown(is_visible());
  return {};
}

std::expected<void, std::string> WebviewWindow::set_always_on_top(bool on) {
  SetWindowPos(window_.get(), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return {};
}

std::expected<void, std::string> WebviewWindow::set_shadow(bool on) {
  // A frameless window gets the system's shadow from a one-pixel frame the DWM draws into.
  const MARGINS margins{on ? 1 : 0, on ? 1 : 0, on ? 1 : 0, on ? 1 : 0};
  if (transparent_) return {};
  const HRESULT result = DwmExtendFrameIntoClientArea(window_.get(), &margins);
  if (FAILED(result)) return std::unexpected(hresult_text(result));
  return {};
}

std::expected<void, std::string> WebviewWindow::set_effects(const std::vector<std::string>& effects) {
  return apply_window_effects(window_.get(), effects, os_version().build, system_dwm_calls());
}

std::expected<void, std::string> WebviewWindow::unminimize() {
  if (IsIconic(window_.get()) != FALSE) ShowWindow(window_.get(), SW_RESTORE);
  return {};
}

std::expected<void, std::string> WebviewWindow::set_focus() {
  SetForegroundWindow(window_.get());
  SetFocus(window_.get());
  activation_.reset();
  return {};
}

std::expected<void, std::string> WebviewWindow::minimize() {
  ShowWindow(window_.get(), SW_MINIMIZE);
  return {};
}

std::expected<void, std::string> WebviewWindow::set_maximized(bool on) {
  ShowWindow(window_.get(), on ? SW_MAXIMIZE : SW_RESTORE);
  return {};
}

std::expected<void, std::string> WebviewWindow::set_title(const std::string& title) {
  SetWindowTextW(window_.get(), widen(title).c_str());
  return {};
}

std::string WebviewWindow::title() const {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window_.get())) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window_.get(), text.data(), static_cast<int>(text.size()))));
  return narrow(text);
}

std::expected<void, std::string> WebviewWindow::start_dragging() {
  // The press under way belongs to the webview's own window: let it go, and let the system move
  // this one as if the caption were held.
  ReleaseCapture();
  SendMessageW(window_.get(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
  return {};
}

std::expected<void, std::string> WebviewWindow::set_fullscreen(bool on) {
  HWND window = window_.get();
  if (on && !before_fullscreen_) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    GetWindowPlacement(window, &placement);
    before_fullscreen_ = placement;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN));
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
  } else if (!on && before_fullscreen_) {
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(style_for(config_) | WS_VISIBLE));
    SetWindowPlacement(window, &*before_fullscreen_);
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    before_fullscreen_.reset();
  }
  return {};
}

std::expected<void, std::string> WebviewWindow::set_decorations(bool on) {
  config_.decorations = on;
  const LONG_PTR visible = IsWindowVisible(window_.get()) != FALSE ? WS_VISIBLE : 0;
  SetWindowLongPtrW(window_.get(), GWL_STYLE, static_cast<LONG_PTR>(style_for(config_)) | visible);
  SetWindowPos(window_.get(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  return {};
}

bool WebviewWindow::flag(WindowFlag flag) const {
  HWND window = window_.get();
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  switch (flag) {
    case WindowFlag::focused:
      return GetForegroundWindow() == window;
    case WindowFlag::minimized:
      return IsIconic(window) != FALSE;
    case WindowFlag::maximized:
      return IsZoomed(window) != FALSE;
    case WindowFlag::fullscreen:
      return before_fullscreen_.has_value();
    case WindowFlag::decorated:
      return config_.decorations;
    case WindowFlag::resizable:
      return config_.resizable;
    case WindowFlag::maximizable:
      return (style & WS_MAXIMIZEBOX) != 0 || (!config_.decorations && config_.maximizable);
    case WindowFlag::minimizable:
      return config_.minimizable;
    case WindowFlag::closable:
      return config_.closable;
    case WindowFlag::enabled:
      return IsWindowEnabled(window) != FALSE;
  }
  return false;
}

std::vector<ScreenArea> WebviewWindow::work_areas() const {
  std::vector<RECT> found;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (GetMonitorInfoW(monitor, &info) != FALSE)
          reinterpret_cast<std::vector<RECT>*>(list)->push_back(info.rcWork);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  // Physical pixels, as the window's position is.
  std::vector<ScreenArea> areas;
  areas.reserve(found.size());
  for (const RECT& work : found) {
    areas.push_back({work.left, work.top, static_cast<std::uint32_t>(std::max(0L, work.right - work.left)),
                     static_cast<std::uint32_t>(std::max(0L, work.bottom - work.top))});
  }
  return areas;
}

WindowGeometry WebviewWindow::geometry() const {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(window_.get(), &placement);
  RECT outer{};
  GetWindowRect(window_.get(), &outer);
  RECT inner{};
  GetClientRect(window_.get(), &inner);
  // The place in physical pixels, which need no monitor's scale to be read back; the size in
  // device-independent pixels of the monitor the window is on.
  const double factor = scale();
  const auto dips = [factor](LONG pixels) { return static_cast<std::uint32_t>(std::max(0L, pixels) / factor); };
  const bool moved_away = IsZoomed(window_.get()) != FALSE || before_fullscreen_.has_value();
  const RECT& restored = placement.rcNormalPosition;
  if (IsIconic(window_.get()) != FALSE) {
    // A minimized window sits at the system's parking spot (-32000, -32000) with no client area:
    // its place and size are the ones it comes back to.
    const RECT frame = outer_for(0, 0, GetDpiForWindow(window_.get()));
    const LONG width = (restored.right - restored.left) - (frame.right - frame.left);
    const LONG height = (restored.bottom - restored.top) - (frame.bottom - frame.top);
    return {restored.left, restored.top, dips(width), dips(height), restored.left, restored.top};
  }
  return {outer.left,
          outer.top,
          dips(inner.right - inner.left),
          dips(inner.bottom - inner.top),
          moved_away ? restored.left : outer.left,
          moved_away ? restored.top : outer.top};
}

std::expected<void, std::string> WebviewWindow::set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                             std::uint32_t height) {
  const auto clamp = [](std::uint32_t value, std::optional<double> low, std::optional<double> high) {
    double result = value;
    if (low) result = std::max(result, *low);
    if (high) result = std::min(result, *high);
    return std::max(result, 1.0);
  };
  const auto& low = config_.min_inner_size;
  const auto& high = config_.max_inner_size;
  const double w =
      clamp(width, low ? std::optional(low->width) : std::nullopt, high ? std::optional(high->width) : std::nullopt);
  const double h =
      clamp(height, low ? std::optional(low->height) : std::nullopt, high ? std::optional(high->height) : std::nullopt);
  // The size asked for is the content's, at the scale of the monitor the window goes to: the frame,
  // if any, comes around it.
  const UINT dpi = dpi_at(POINT{x, y}, system_monitors());
  const RECT frame = outer_for(dips_to_pixels(w, dpi), dips_to_pixels(h, dpi), dpi);
  // Moved onto a monitor of another scale, the window hears WM_DPICHANGED with a size scaled from
  // the one it had; the size here is already the one for that monitor.
  placing_dpi_ = dpi;
  SetWindowPos(window_.get(), nullptr, x, y, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  placing_dpi_ = 0;
  return {};
}

LRESULT WebviewWindow::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // A close request never closes the window by itself: the shell asks the page first.
      if (hooks_.on_close_requested) hooks_.on_close_requested(*this);
      return 0;
    case WM_ACTIVATE:
      if (hooks_.on_focus_changed) hooks_.on_focus_changed(*this, LOWORD(wparam) != WA_INACTIVE);
      if (LOWORD(wparam) != WA_INACTIVE) focus_webview();
      break;
    case WM_SHOWWINDOW:
      // Sent as the window is about to come up or go, whoever asked.
      set_shown(wparam != FALSE);
      break;
    case WM_WINDOWPOSCHANGED: {
      // What shows or hides the window through SetWindowPos tells no WM_SHOWWINDOW.
      const auto* position = reinterpret_cast<const WINDOWPOS*>(lparam);
      if ((position->flags & SWP_SHOWWINDOW) != 0) set_shown(true);
      if ((position->flags & SWP_HIDEWINDOW) != 0) set_shown(false);
      break;
    }
    case WM_SIZE:
      fit_webview();
      break;
    case WM_QUERYENDSESSION:
      // Nothing here keeps a log off, a shut down or an update from going on.
      return TRUE;
    case WM_ENDSESSION:
      // Sent once the session's end is settled (wParam FALSE: it was cancelled). The same comes
      // from the restart manager, with ENDSESSION_CLOSEAPP, to close the program for an update.
      if (wparam != FALSE) {
        if (hooks_.on_session_end) hooks_.on_session_end(*this);
        loop_.request_exit(0);
      }
      return 0;
    case WM_DISPLAYCHANGE:
      // A monitor came or went, or changed its resolution.
      bring_onto_screen();
      break;
    case WM_SETTINGCHANGE:
      // Broadcast to every top-level window, the hidden ones included.
      if (is_colour_mode_change(lparam)) loop_.colour_mode_announced();
      break;
    case WM_MOVE:
    case WM_MOVING:
      parent_moved();
      break;
    case WM_DPICHANGED: {
      if (placing_dpi_ != 0) return 0;
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      // Asked while the window is made, before its scale can be read: the limits come later.
      if (!window_) break;
      // While set_geometry places it, at the scale of the monitor it goes to.
      const UINT dpi = placing_dpi_ != 0 ? placing_dpi_ : GetDpiForWindow(window);
      const auto outer = [&](const config::Size& size) {
        const RECT frame = outer_for(dips_to_pixels(size.width, dpi), dips_to_pixels(size.height, dpi), dpi);
        return POINT{frame.right - frame.left, frame.bottom - frame.top};
      };
      if (config_.min_inner_size) limits->ptMinTrackSize = outer(*config_.min_inner_size);
      if (config_.max_inner_size) limits->ptMaxTrackSize = outer(*config_.max_inner_size);
      return 0;
    }
    case WM_NCCALCSIZE:
      // A frameless window's client area is the whole window. Maximized, a window with a sizing
      // frame reaches past the monitor's edges by that frame: its client area stays on screen.
      if (!config_.decorations && wparam == TRUE) {
        if (IsZoomed(window) != FALSE && (GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME) != 0) {
          const UINT dpi = GetDpiForWindow(window);
          const int padding = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
          RECT& client = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0];
          InflateRect(&client, -(GetSystemMetricsForDpi(SM_CXFRAME, dpi) + padding),
                      -(GetSystemMetricsForDpi(SM_CYFRAME, dpi) + padding));
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      // The webview covers all but the resize borders, which are this window's to answer for.
      if (!config_.decorations) return hit_test(window, lparam);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace dusklight::platform::windows_backend
