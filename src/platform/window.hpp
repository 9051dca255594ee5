#pragma once
// A top-level window holding one webview, and the hooks through which the shell serves the
// embedded page and hears the page's messages.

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
};

class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual const std::string& label() const = 0;

  // Window operations; each runs on the UI thread.
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  [[nodiscard]] virtual bool is_visible() const = 0;
  virtual std::expected<void, std::string> set_always_on_top(bool on) = 0;
  virtual std::expected<void, std::string> set_shadow(bool on) = 0;
  // Applies the first effect of the list that the platform has; one it lacks does nothing.
  virtual std::expected<void, std::string> set_effects(const std::vector<std::string>& effects) = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;

  // Runs a script in the window's page. Callable from any thread.
  virtual void evaluate_script(std::string script) = 0;
};

}  // namespace dusklight::platform
