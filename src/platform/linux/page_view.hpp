#pragma once
// The page inside a window: one WebKitWebView on the engine, with the bridge's message handler,
// the shell's script, the refusal of navigations away, and the web process behind it. A window
// makes one when its page loads and drops it when the page ends; the web process goes with it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "platform/linux/web_engine.hpp"
#include "platform/window.hpp"

namespace dusklight::platform::linux_backend {

// The page's last mouse button press: a drag of the window starts from it.
struct PointerPress {
  guint button = 0;
  int root_x = 0;
  int root_y = 0;
  guint32 time = GDK_CURRENT_TIME;
};

class PageView {
 public:
  struct Owner {
    Window& window;
    const WebviewHooks& hooks;
    // A new page starts loading in the view.
    std::function<void()> on_load_started;
    // The web process ended unasked; called on a later turn of the loop, with the engine's reason.
    std::function<void(std::string why)> on_lost;
  };

  // Makes the view in `container` (shown in it) and starts loading the configuration's URL.
  PageView(std::shared_ptr<WebEngine> engine, GtkContainer* container, const config::WindowConfig& config, Owner owner);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  [[nodiscard]] WebKitWebView* view() const { return view_; }
  [[nodiscard]] bool visible() const { return gtk_widget_get_visible(GTK_WIDGET(view_)) != FALSE; }
  // Shows the view and gives it the keyboard focus, or hides it; a few seconds after it hid, the
  // host and the page's web process give back what drawing it left free.
  void set_visible(bool on);
  // Runs a script in the page. UI thread.
  void evaluate(const std::string& script);
  [[nodiscard]] const PointerPress& last_press() const { return last_press_; }

 private:
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void give_back_soon();
  void stop_give_back();

  std::shared_ptr<WebEngine> engine_;
  Owner owner_;
  std::string origin_;
  WebKitWebView* view_ = nullptr;
  guint give_back_source_ = 0;
  PointerPress last_press_;
  // Signals of the view's web process come in after this is gone: they find it through here.
  std::shared_ptr<PageView*> self_ = std::make_shared<PageView*>(this);
};

}  // namespace dusklight::platform::linux_backend
