#pragma once
// The GTK3 toplevel that holds the page: its place, size and state, how it comes up and takes the
// focus, and the page inside it, which may end and load again while the window stays.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "platform/linux/page_view.hpp"
#include "platform/linux/web_engine.hpp"
#include "platform/window.hpp"

namespace dusklight::platform::linux_backend {

class GtkWebviewWindow final : public Window {
 public:
  // The engine the window's pages run on, made when the first page needs it.
  using EngineSource = std::function<std::shared_ptr<WebEngine>()>;

  GtkWebviewWindow(EngineSource engine, const config::WindowConfig& config, WebviewHooks hooks);
  ~GtkWebviewWindow() override;
  GtkWebviewWindow(const GtkWebviewWindow&) = delete;
  GtkWebviewWindow& operator=(const GtkWebviewWindow&) = delete;

  [[nodiscard]] const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  void set_activation(const Activation& activation) override {
    activation_ = activation;
    presented_ = false;
  }
  [[nodiscard]] bool is_visible() const override { return gtk_widget_get_visible(window_) != FALSE; }
  std::expected<void, std::string> set_always_on_top(bool on) override;
  // GTK draws no shadow of its own around a window without decorations; the window manager decides.
  std::expected<void, std::string> set_shadow(bool) override { return {}; }
  // The Linux desktop offers no backdrop materials: every effect does nothing, as on Windows 10.
  std::expected<void, std::string> set_effects(const std::vector<std::string>&) override { return {}; }
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> minimize() override;
  std::expected<void, std::string> set_maximized(bool on) override;
  std::expected<void, std::string> set_fullscreen(bool on) override;
  std::expected<void, std::string> set_decorations(bool on) override;
  std::expected<void, std::string> set_title(const std::string& title) override;
  [[nodiscard]] std::string title() const override;
  [[nodiscard]] bool flag(WindowFlag flag) const override;
  [[nodiscard]] WindowGeometry geometry() const override;
  [[nodiscard]] std::vector<ScreenArea> work_areas() const override;
  std::expected<void, std::string> set_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                std::uint32_t height) override;
  std::expected<void, std::string> start_dragging() override;
  std::expected<void, std::string> set_webview_visible(bool on) override;
  bool announce(const std::string& text) override;
  void evaluate_script(std::string script) override;
  void end_page() override;
  std::expected<void, std::string> load_page() override;
  [[nodiscard]] bool has_page() const override { return static_cast<bool>(page_); }

 private:
  [[nodiscard]] bool moved_away() const {
    return (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
  }
  void make_page();
  void lose_page(const std::string& why);
  void give_back_after_end();
  void remember_place();
  void present(const Activation& activation);
  void present_after_first_frame(const Activation& activation);
  guint32 user_time(const Activation& activation);

  EngineSource engine_;
  config::WindowConfig config_;
  std::string label_;
  WebviewHooks hooks_;
  GtkWidget* window_ = nullptr;
  // The window's content: the page, and over it the words said to assistive technology.
  GtkWidget* overlay_ = nullptr;
  // Each saying is a label of its own, which goes once it has stayed its time: a screen reader
  // that comes to an earlier one late still reads that one's words, not the last.
  struct Said {
    GtkWidget* label = nullptr;
    guint source = 0;
  };
  std::list<Said> said_;
  std::unique_ptr<PageView> page_;
  // Which page a queued script was meant for: each page that loads, or ends, starts a new one.
  std::atomic<std::uint64_t> page_generation_ = 0;
  // The host's heap after a page ended, given back a little later.
  guint give_back_source_ = 0;
  bool maximizable_ = true;
  bool minimizable_ = true;
  // Whether the display is an X server: only there does GTK learn where a toplevel is and put it
  // somewhere. A Wayland compositor places windows itself and GTK reports them all at 0,0.
  bool on_x11_ = false;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  int restored_x_ = 0;
  int restored_y_ = 0;
  // Where the window is while it is mapped, and was when last mapped (or was put since) while it
  // is hidden: GTK reports a hidden window's position as its centring spot and centres it again
  // at every show, so the place is kept here and given back before each show.
  struct Place {
    int x = 0;
    int y = 0;
  };
  std::optional<Place> place_;
  // Whether the configuration lets the window take the focus when the page shows it.
  bool focus_on_map_ = false;
  // The user's action behind the next show and focus request (set_activation), and whether the
  // show has already used it, so that the focus request after it asks for nothing more.
  std::optional<Activation> activation_;
  bool presented_ = false;
  // The activation that waits for the window's first frame (Wayland), and the handler that waits.
  std::optional<Activation> after_first_frame_;
  gulong first_frame_handler_ = 0;
  // Work posted for this window finds it gone once this is reset.
  std::shared_ptr<GtkWebviewWindow*> self_ = std::make_shared<GtkWebviewWindow*>(this);
};

}  // namespace dusklight::platform::linux_backend
