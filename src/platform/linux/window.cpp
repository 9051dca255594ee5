#include "platform/linux/window.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include "platform/linux/engine_memory.hpp"
#include "platform/linux/gobject.hpp"

namespace dusklight::platform::linux_backend {

namespace {

// How long after a page ended the host gives back the heap that it left free.
constexpr guint give_back_delay_seconds = 5;
// How long words said to assistive technology stay: as long as the page's pop-up messages.
constexpr guint announcement_ms = 3000;

// Under Wayland the token handed to GDK is the activation request itself (sent at once for a
// realized window); presenting the window after it would ask again, with a token of the toolkit's
// own. A token serves one request. GtkWindow's own setter is not used: it keeps the token and
// sends it again the next time the window is mapped.
void activate_with_token(GtkWindow* window, const std::string& token) {
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)); native != nullptr) {
    gdk_window_set_startup_id(native, token.c_str());
  }
}

}  // namespace

GtkWebviewWindow::GtkWebviewWindow(EngineSource engine, const config::WindowConfig& config, WebviewHooks hooks)
    : engine_(std::move(engine)), config_(config), label_(config.label), hooks_(std::move(hooks)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  GtkWindow* gtk_window = GTK_WINDOW(window_);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(config.inner_size.width),
                              static_cast<int>(config.inner_size.height));
  GdkGeometry limits{};
  int hints = 0;
  if (config.min_inner_size) {
    limits.min_width = static_cast<int>(config.min_inner_size->width);
    limits.min_height = static_cast<int>(config.min_inner_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    limits.max_width = static_cast<int>(config.max_inner_size->width);
    limits.max_height = static_cast<int>(config.max_inner_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(gtk_window, nullptr, &limits, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(gtk_window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(gtk_window, config.decorations ? TRUE : FALSE);
#ifdef GDK_WINDOWING_X11
  on_x11_ = GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_)) != FALSE;
#endif
  gtk_window_set_keep_above(gtk_window, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(gtk_window, config.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar ? TRUE : FALSE);
  focus_on_map_ = config.focus;
  gtk_window_set_focus_on_map(gtk_window, config.focus ? TRUE : FALSE);
  gtk_window_set_deletable(gtk_window, config.closable ? TRUE : FALSE);
  if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  // A close request never closes the window by itself: the shell asks the page first.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto& window = *static_cast<GtkWebviewWindow*>(self);
                     if (window.hooks_.on_close_requested) window.hooks_.on_close_requested(window);
                     return TRUE;
                   }),
                   this);

  maximizable_ = config.maximizable;
  minimizable_ = config.minimizable;
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     static_cast<GtkWebviewWindow*>(self)->state_ = event->new_window_state;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
                     static_cast<GtkWebviewWindow*>(self)->remember_place();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto& window = *static_cast<GtkWebviewWindow*>(self);
                     if (window.hooks_.on_focus_changed) window.hooks_.on_focus_changed(window, true);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto& window = *static_cast<GtkWebviewWindow*>(self);
                     if (window.hooks_.on_focus_changed) window.hooks_.on_focus_changed(window, false);
                     return FALSE;
                   }),
                   this);
  // Shown and hidden by anyone: the program, the page, the window manager, a test's driver.
  g_signal_connect_after(window_, "show", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                           auto& window = *static_cast<GtkWebviewWindow*>(self);
                           if (window.hooks_.on_visibility_changed) window.hooks_.on_visibility_changed(window, true);
                         }),
                         this);
  g_signal_connect_after(window_, "hide", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                           auto& window = *static_cast<GtkWebviewWindow*>(self);
                           if (window.hooks_.on_visibility_changed) window.hooks_.on_visibility_changed(window, false);
                         }),
                         this);

  // The page, and over it the words said to assistive technology (announce).
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_widget_show(overlay_);

  make_page();
  if (config.visible) gtk_widget_show(window_);
}

GtkWebviewWindow::~GtkWebviewWindow() {
  self_.reset();
  if (give_back_source_ != 0) g_source_remove(give_back_source_);
  for (const Said& said : said_) g_source_remove(said.source);
  g_signal_handlers_disconnect_by_data(window_, this);
  page_.reset();
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void GtkWebviewWindow::make_page() {
  ++page_generation_;
  page_ = std::make_unique<PageView>(engine_(), GTK_CONTAINER(overlay_), config_,
                                     PageView::Owner{
                                         .window = *this,
                                         .hooks = hooks_,
                                         .on_load_started =
                                             [this] {
                                               ++page_generation_;
                                               if (hooks_.on_page_load) hooks_.on_page_load(*this);
                                             },
                                         .on_lost = [this](const std::string& why) { lose_page(why); },
                                     });
}

void GtkWebviewWindow::end_page() {
  if (!page_) return;
  ++page_generation_;
  page_.reset();
  give_back_after_end();
}

std::expected<void, std::string> GtkWebviewWindow::load_page() {
  if (page_) return {};
  make_page();
  return {};
}

void GtkWebviewWindow::lose_page(const std::string& why) {
  if (!page_) return;
  ++page_generation_;
  page_.reset();
  give_back_after_end();
  if (hooks_.on_page_lost) hooks_.on_page_lost(*this, why);
}

// What the ended page left free in the host (its view's half of the engine, what it drew and was
// sent) goes back to the system once WebKit has let go of it, and so do the pages of the engine's
// code while no page runs it.
void GtkWebviewWindow::give_back_after_end() {
  if (give_back_source_ != 0) g_source_remove(give_back_source_);
  give_back_source_ = g_timeout_add_seconds(
      give_back_delay_seconds,
      +[](gpointer data) -> gboolean {
        auto& window = *static_cast<GtkWebviewWindow*>(data);
        window.give_back_source_ = 0;
        malloc_trim(0);
        if (!window.page_) give_back_engine_code();
        return G_SOURCE_REMOVE;
      },
      this);
}

std::expected<void, std::string> GtkWebviewWindow::set_webview_visible(bool on) {
  if (page_) page_->set_visible(on);
  return {};
}

void GtkWebviewWindow::evaluate_script(std::string script) {
  // Queued for the page of now: a page loaded meanwhile has other callbacks under the same ids.
  post_to_ui([weak = std::weak_ptr(self_), generation = page_generation_.load(), script = std::move(script)] {
    const auto self = weak.lock();
    if (!self) return;
    GtkWebviewWindow& window = **self;
    if (window.page_ && window.page_generation_.load() == generation) window.page_->evaluate(script);
  });
}

std::expected<void, std::string> GtkWebviewWindow::set_always_on_top(bool on) {
  if (on && !on_x11_) return std::unexpected("a Wayland compositor keeps no window above the others for GTK 3");
  gtk_window_set_keep_above(GTK_WINDOW(window_), on ? TRUE : FALSE);
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::minimize() {
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::set_maximized(bool on) {
  if (on) {
    gtk_window_maximize(GTK_WINDOW(window_));
  } else {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  }
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::set_fullscreen(bool on) {
  if (on) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::set_decorations(bool on) {
  gtk_window_set_decorated(GTK_WINDOW(window_), on ? TRUE : FALSE);
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::set_title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  return {};
}

std::string GtkWebviewWindow::title() const {
  const gchar* title = gtk_window_get_title(GTK_WINDOW(window_));
  return title != nullptr ? title : "";
}

bool GtkWebviewWindow::flag(WindowFlag flag) const {
  GtkWindow* window = GTK_WINDOW(window_);
  switch (flag) {
    case WindowFlag::focused:
      return gtk_window_is_active(window) != FALSE;
    case WindowFlag::minimized:
      return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case WindowFlag::maximized:
      return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    case WindowFlag::fullscreen:
      return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    case WindowFlag::decorated:
      return gtk_window_get_decorated(window) != FALSE;
    case WindowFlag::resizable:
      return gtk_window_get_resizable(window) != FALSE;
    case WindowFlag::maximizable:
      return maximizable_;
    case WindowFlag::minimizable:
      return minimizable_;
    case WindowFlag::closable:
      return gtk_window_get_deletable(window) != FALSE;
    case WindowFlag::enabled:
      return gtk_widget_get_sensitive(window_) != FALSE;
  }
  return false;
}

std::vector<ScreenArea> GtkWebviewWindow::work_areas() const {
  std::vector<ScreenArea> areas;
  GdkDisplay* display = gtk_widget_get_display(window_);
  const int monitors = gdk_display_get_n_monitors(display);
  areas.reserve(static_cast<std::size_t>(std::max(monitors, 0)));
  for (int i = 0; i < monitors; ++i) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    areas.push_back({area.x, area.y, static_cast<std::uint32_t>(std::max(area.width, 0)),
                     static_cast<std::uint32_t>(std::max(area.height, 0))});
  }
  return areas;
}

WindowGeometry GtkWebviewWindow::geometry() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const auto inner_width = static_cast<std::uint32_t>(std::max(width, 0));
  const auto inner_height = static_cast<std::uint32_t>(std::max(height, 0));
  if (!on_x11_) return {.width = inner_width, .height = inner_height, .position_known = false};
  int x = 0;
  int y = 0;
  if (gtk_widget_get_mapped(window_) == FALSE && place_) {
    x = place_->x;
    y = place_->y;
  } else {
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  }
  return {x, y, inner_width, inner_height, moved_away() ? restored_x_ : x, moved_away() ? restored_y_ : y};
}

// Only a mapped window's position is where it is: an unmapped one reports where GTK would centre
// it next.
void GtkWebviewWindow::remember_place() {
  if (gtk_widget_get_mapped(window_) == FALSE || !on_x11_) return;
  Place place;
  gtk_window_get_position(GTK_WINDOW(window_), &place.x, &place.y);
  place_ = place;
  if (!moved_away()) {
    restored_x_ = place.x;
    restored_y_ = place.y;
  }
}

std::expected<void, std::string> GtkWebviewWindow::set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                                std::uint32_t height) {
  gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(std::max(width, 1U)), static_cast<int>(std::max(height, 1U)));
  // The compositor places the window: it is not moved.
  if (!on_x11_) return {};
  gtk_window_move(GTK_WINDOW(window_), x, y);
  // A mapped window reports its new place once the window manager has moved it; a hidden one
  // goes there at its next show.
  if (gtk_widget_get_mapped(window_) == FALSE) {
    place_ = Place{x, y};
    if (!moved_away()) {
      restored_x_ = x;
      restored_y_ = y;
    }
  }
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::hide() {
  remember_place();
  gtk_widget_hide(window_);
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::show() {
  // The page comes up with the window. The page shows its webview itself when the window gains
  // the focus, but the focus may stay elsewhere (focus-stealing prevention, a Wayland compositor
  // that saw no token, a seat without a keyboard), and the window would be mapped blank.
  if (page_ && !page_->visible()) page_->set_visible(true);
  if (gtk_widget_get_visible(window_) != FALSE) return {};
  if (place_) {
    // From now on the window goes where it was, not to the centre.
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
    const Place back = moved_away() ? Place{restored_x_, restored_y_} : *place_;
    gtk_window_move(GTK_WINDOW(window_), back.x, back.y);
  }
  if (activation_) {
    present(*activation_);
    activation_.reset();
    presented_ = true;
  } else {
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), focus_on_map_ ? TRUE : FALSE);
    gtk_widget_show(window_);
  }
  return {};
}

std::expected<void, std::string> GtkWebviewWindow::set_focus() {
  // The show just before asked for the focus already, on the user's behalf: asking again would
  // spend the launcher's token twice, or ask for a token of the toolkit's own.
  if (std::exchange(presented_, false)) return {};
  if (activation_) {
    present(*activation_);
    activation_.reset();
  } else {
    gtk_window_present(GTK_WINDOW(window_));
  }
  return {};
}

// Shows the window, or raises it, asking for the focus on the strength of the user's action: a
// window manager that prevents focus stealing compares its time with the user's last action in
// other windows.
void GtkWebviewWindow::present(const Activation& activation) {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_focus_on_map(window, TRUE);
  gtk_widget_realize(window_);
  if (!on_x11_ && gtk_widget_get_mapped(window_) == FALSE) {
    // A Wayland compositor may weigh an activation only for a surface it already shows (sway
    // drops one for a surface without a frame): the window comes up first and asks once its first
    // frame has gone out.
    gtk_widget_show(window_);
    present_after_first_frame(activation);
    return;
  }
  if (!on_x11_ && !activation.token.empty()) {
    activate_with_token(window, activation.token);
    return;
  }
  if (!activation.token.empty()) gtk_window_set_startup_id(window, activation.token.c_str());
  const guint32 time = user_time(activation);
#ifdef GDK_WINDOWING_X11
  // The window's own last-use time, which the window manager also weighs, for a window already
  // mapped too.
  if (GdkWindow* native = gtk_widget_get_window(window_);
      native != nullptr && GDK_IS_X11_WINDOW(native) && time != GDK_CURRENT_TIME) {
    gdk_x11_window_set_user_time(native, time);
  }
#endif
  gtk_window_present_with_time(window, time);
}

void GtkWebviewWindow::present_after_first_frame(const Activation& activation) {
  after_first_frame_ = activation;
  if (first_frame_handler_ != 0) return;
  first_frame_handler_ = g_signal_connect_after(
      window_, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer self) -> gboolean {
        auto& window = *static_cast<GtkWebviewWindow*>(self);
        g_signal_handler_disconnect(widget, std::exchange(window.first_frame_handler_, 0));
        // After the frame: the paint that draws it ends with the surface's commit.
        post_to_ui([held = std::shared_ptr<GtkWidget>(GTK_WIDGET(g_object_ref(widget)), g_object_unref),
                    activation = *std::exchange(window.after_first_frame_, std::nullopt)] {
          // Hidden again meanwhile: the request is void.
          if (gtk_widget_get_mapped(held.get()) == FALSE) return;
          if (activation.token.empty()) {
            gtk_window_present_with_time(GTK_WINDOW(held.get()), GDK_CURRENT_TIME);
          } else {
            activate_with_token(GTK_WINDOW(held.get()), activation.token);
          }
        });
        return FALSE;
      }),
      this);
}

// The time of the user's action on the display server's clock: as the desktop gave it, else from
// the startup-notification id ("..._TIME<time>"), else now, since the user has just acted.
guint32 GtkWebviewWindow::user_time(const Activation& activation) {
  if (activation.timestamp != 0) return activation.timestamp;
  const std::string_view token = activation.token;
  if (const auto mark = token.rfind("_TIME"); mark != std::string_view::npos) {
    guint32 time = 0;
    const auto digits = token.substr(mark + 5);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (error == std::errc() && end == digits.data() + digits.size() && time != 0) return time;
  }
#ifdef GDK_WINDOWING_X11
  if (GdkWindow* native = gtk_widget_get_window(window_); native != nullptr && GDK_IS_X11_WINDOW(native)) {
    return gdk_x11_get_server_time(native);
  }
#endif
  return GDK_CURRENT_TIME;
}

// The words come up in a label over the page with the role of a notification: a screen reader
// says a notification as it comes up, as it does the desktop's own, where it may not follow the
// page's live regions (Orca reads a WebKitGTK page without them). The label is never drawn, and
// the pointer goes through it to the page.
bool GtkWebviewWindow::announce(const std::string& text) {
  // What was said before is over: a screen reader does not come across it later.
  for (const Said& said : said_) gtk_widget_hide(said.label);
  if (text.empty()) return true;
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_set_opacity(label, 0.0);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_widget_set_valign(label, GTK_ALIGN_START);
  atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_NOTIFICATION);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), label);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), label, TRUE);
  gtk_widget_show(label);
  said_.push_back({.label = label});
  said_.back().source = g_timeout_add(
      announcement_ms,
      +[](gpointer self) -> gboolean {
        auto& window = *static_cast<GtkWebviewWindow*>(self);
        // Every saying stays as long: the oldest is the one whose time is up.
        gtk_widget_destroy(window.said_.front().label);
        window.said_.pop_front();
        return G_SOURCE_REMOVE;
      },
      this);
  return true;
}

std::expected<void, std::string> GtkWebviewWindow::start_dragging() {
  if (!page_ || page_->last_press().button == 0) return std::unexpected("no mouse button is pressed");
  const PointerPress& press = page_->last_press();
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<int>(press.button), press.root_x, press.root_y,
                             press.time);
  return {};
}

}  // namespace dusklight::platform::linux_backend
