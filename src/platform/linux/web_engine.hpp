#pragma once
// The web engine's shared part: one WebKitWebContext with the page's scheme, its web storage and
// its network process. Every webview holds the engine, which goes with the last of them, and the
// network process with it: that process writes out what the page stored before it ends.

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "platform/linux/gobject.hpp"
#include "platform/window.hpp"

namespace dusklight::platform::linux_backend {

class WebEngine {
 public:
  // Answers a request of the page's scheme, by the URL's path as requested (still
  // percent-encoded), for the view that asked.
  using Serve = std::function<PageResponse(std::string_view path)>;

  explicit WebEngine(const config::AppConfig& config);
  ~WebEngine();
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  [[nodiscard]] WebKitWebContext* context() const { return context_.get(); }
  [[nodiscard]] bool has_web_extension() const { return has_web_extension_; }
  // Whether WebKitWebDriver drives the program (test builds only): its session belongs to this
  // context, which must then outlive every page.
  [[nodiscard]] bool driven() const { return driven_; }
  // Calls `on_driven` once a driver's session has started.
  void on_driven(std::function<void()> handler) { on_driven_ = std::move(handler); }

  // The views whose scheme requests this engine answers; a view is added when it is made and
  // removed before it goes.
  void add_view(WebKitWebView* view, Serve serve) { views_[view] = std::move(serve); }
  void remove_view(WebKitWebView* view) { views_.erase(view); }

 private:
  static void serve_request(WebKitURISchemeRequest* request, gpointer self);
  void allow_automation();

  GObjectPtr<WebKitWebContext> context_;
  std::map<WebKitWebView*, Serve> views_;
  bool has_web_extension_ = false;
  bool driven_ = false;
  std::function<void()> on_driven_;
};

// Whether this build lets WebKitWebDriver drive its views (test builds).
bool views_controlled_by_automation();

}  // namespace dusklight::platform::linux_backend
