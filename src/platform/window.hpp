#pragma once
// A top-level window holding one webview, and the hooks through which the shell serves the
// embedded page and hears the page's messages.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace dusklight::platform {

struct PageResponse {
  std::string content_type;
  std::string body;
};

// The answer to one page message: the result as JSON text, or an error message. Callable once, from
// any thread; the backend carries it to the webview's thread.
using Reply = std::function<void(std::expected<std::string, std::string>)>;

class Window;

struct WebviewHooks {
  // Answers a request of the page's custom scheme, given the URL's path as requested (still
  // percent-encoded). Runs on the UI thread.
  std::function<PageResponse(std::string_view path)> serve;
  // Script placed in every page before the page's own scripts run.
  std::string init_script;
  // A message from the page: its text and the URL of the page that sent it. Runs on the UI thread.
  std::function<void(Window&, std::string message, std::string page_url, Reply reply)> on_message;
  // A new page starts loading in the window; what the old page registered is gone. UI thread.
  std::function<void(Window&)> on_page_load;
  // The user or the system asked to close the window. The window stays; the shell decides.
  std::function<void(Window&)> on_close_requested;
  // The window gained (true) or lost (false) the keyboard focus. UI thread.
  std::function<void(Window&, bool focused)> on_focus_changed;
  // The window came up on the screen (true) or went from it (false), whoever asked. UI thread.
  std::function<void(Window&, bool visible)> on_visibility_changed;
  // The page's engine ended without being asked (it crashed, or the system ended it for its
  // memory): the window has no page now. `why` is the engine's reason. UI thread, never from
  // inside the engine's own callback, so the handler may load the page again at once.
  std::function<void(Window&, std::string why)> on_page_lost;
  // The desktop session is ending (log off, shut down), or the system closes the program to
  // update what it uses: what must outlive the process is kept now, for the process may be ended
  // at any moment after. UI thread.
  std::function<void(Window&)> on_session_end;
  // The page asked for a window of its own for `url` (window.open, a link opened in a new window
  // or with the middle button): none opens; the shell may hand the address to the default
  // browser. `page_url` is the page that asked. UI thread.
  std::function<void(Window&, std::string url, std::string page_url)> on_new_window;
};

// The read-only is-queries of a window.
enum class WindowFlag {
  focused,
  minimized,
  maximized,
  fullscreen,
  decorated,
  resizable,
  maximizable,
  minimizable,
  closable,
  enabled
};

// Where a window is and how large: the outer position on the screen and the inner (content)
// size, in device-independent pixels (on Windows the position is in physical screen pixels,
// which all monitors share whatever their scale, and ScreenArea with it). `restored_x`/`restored_y` hold the position
// from before the window was maximized (the current position when it is not).
struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t restored_x = 0;
  std::int32_t restored_y = 0;
  // False where the desktop places windows itself and tells no program where (Wayland): the
  // position members are then zero and mean nothing.
  bool position_known = true;
};

// A rectangle of the screen, in the units of WindowGeometry.
struct ScreenArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The user's action behind a request to bring a window forward, as far as the desktop reported
// it. Window managers that prevent focus stealing give a window the focus only for a request they
// can trace to a recent action of the user; without one the window may come up behind the window
// the user works in.
struct Activation {
  // When the user acted: the input event's time on the display server's clock (the X11 server
  // time). 0 when the desktop did not say; the backend then takes the moment the request arrives,
  // since the user has just acted.
  std::uint32_t timestamp = 0;
  // A token the launcher gave a later start of the program, handed on to the running instance: a
  // startup-notification id ("..._TIME<server time>" on X11) or an XDG activation token. Empty
  // when there was none.
  std::string token;
  bool operator==(const Activation&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual const std::string& label() const = 0;

  // Window operations; each runs on the UI thread.
  // Shows the window with the page's webview in it: a window that comes up is never left blank
  // waiting for the page, whether or not it gets the focus.
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  [[nodiscard]] virtual bool is_visible() const = 0;
  // An error where the desktop cannot keep a window above the others (Wayland); off always works.
  virtual std::expected<void, std::string> set_always_on_top(bool on) = 0;
  virtual std::expected<void, std::string> set_shadow(bool on) = 0;
  // Applies the first effect of the list that the platform has; one it lacks does nothing.
  virtual std::expected<void, std::string> set_effects(const std::vector<std::string>& effects) = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  // Marks the next show() and set_focus() as the user's request, made by `activation`: the window
  // then comes up with the keyboard focus where the window manager allows it. The desktop hears of
  // it once: the first of the two that brings the window forward uses it up, and a set_focus()
  // right after the show() that used it asks for nothing more (a token serves one request only).
  // A show() or set_focus() without one (the page's own requests) shows the window without asking
  // for the focus on its behalf. A backend whose desktop needs no such proof ignores it.
  virtual void set_activation(const Activation& activation) { (void)activation; }
  virtual std::expected<void, std::string> minimize() = 0;
  virtual std::expected<void, std::string> set_maximized(bool on) = 0;
  virtual std::expected<void, std::string> set_fullscreen(bool on) = 0;
  virtual std::expected<void, std::string> set_decorations(bool on) = 0;
  virtual std::expected<void, std::string> set_title(const std::string& title) = 0;
  [[nodiscard]] virtual std::string title() const = 0;
  [[nodiscard]] virtual bool flag(WindowFlag flag) const = 0;
  [[nodiscard]] virtual WindowGeometry geometry() const = 0;
  // The work areas of the monitors connected now (each less its panels and task bar), in the
  // units of geometry(); none where the desktop does not say.
  [[nodiscard]] virtual std::vector<ScreenArea> work_areas() const { return {}; }
  // Moves and resizes the window; the size is kept within the window's limits. Where the desktop
  // places windows itself (geometry().position_known is false) only the size is taken.
  virtual std::expected<void, std::string> set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                        std::uint32_t height) = 0;
  // Starts moving the window with the pointer, from the mouse button press under way.
  virtual std::expected<void, std::string> start_dragging() = 0;
  // Shows or hides the page's webview inside the window; a hidden webview's document is hidden.
  virtual std::expected<void, std::string> set_webview_visible(bool on) = 0;
  // Says `text` to assistive technology (a screen reader) without moving the focus, the way the
  // desktop's own notifications are said; a window that is not on the screen says nothing. False
  // where the window leaves it to the page: that webview reads the page's live regions out itself.
  virtual bool announce(const std::string& text) {
    (void)text;
    return false;
  }

  // Runs a script in the window's page, later, on the UI thread. Callable from any thread; it
  // only queues the script. Without a page it does nothing.
  virtual void evaluate_script(std::string script) = 0;

  // The page's life inside the window, which outlives it. UI thread.
  // Ends the page: its webview goes, and the web engine's process with it; the window stays as it
  // is. The engine's shared processes (storage, network) end with the last page, after what the
  // page wrote to its storage is on disk. Nothing is told to on_page_lost.
  virtual void end_page() = 0;
  // Makes a new webview and loads the page into it, drawn once the window is shown. A window that
  // has a page keeps it.
  virtual std::expected<void, std::string> load_page() = 0;
  [[nodiscard]] virtual bool has_page() const = 0;
};

}  // namespace dusklight::platform
