#include "shell/window_ops.hpp"

#include <algorithm>

#include "shell/application.hpp"
#include "shell/logging.hpp"

namespace dusklight::shell {

namespace {

using nlohmann::json;
using platform::Reply;
using platform::Window;
using platform::WindowFlag;

// Far more than any message of the page: a screen reader says a notification whole.
constexpr std::size_t announcement_limit = 4096;

void answer(const Reply& reply, const std::expected<void, std::string>& done) {
  if (done) {
    reply("null");
  } else {
    reply(std::unexpected(done.error()));
  }
}

// The window an operation acts on: the one named by the optional "label" argument, else the
// caller's own.
Window* target(Application& app, Window& caller, const json& args, const std::string& operation, const Reply& reply) {
  const auto label = args.find("label");
  if (label == args.end() || label->is_null()) return &caller;
  if (!label->is_string()) {
    reply(std::unexpected(operation + ": label must be a string"));
    return nullptr;
  }
  Window* found = app.get_window(label->get<std::string>());
  if (found == nullptr)
    reply(std::unexpected(operation + ": no window labelled " + excerpt(label->get<std::string>())));
  return found;
}

// An operation on one window that takes no argument of its own.
void on_window(Application& app, const std::string& name,
               std::function<void(Application&, Window&, const json&, const Reply&)> body) {
  app.add_operation(name, [name, body = std::move(body)](Application& a, Window& caller, const CallContext&,
                                                         const json& args, const Reply& reply) {
    if (!args.is_object()) {
      reply(std::unexpected(name + ": arguments must be an object"));
      return;
    }
    if (Window* window = target(a, caller, args, name, reply)) body(a, *window, args, reply);
  });
}

void flag_query(Application& app, const std::string& name, WindowFlag flag) {
  on_window(app, name, [flag](Application&, Window& window, const json&, const Reply& reply) {
    reply(json_text(window.flag(flag)));
  });
}

void not_supported(Application& app, const std::string& name) {
  app.add_operation(name, [name](Application&, Window&, const CallContext&, const json&, const Reply& reply) {
    reply(std::unexpected(name + " is not supported"));
  });
}

json labels(Application& app) {
  json list = json::array();
  for (Window* window : app.windows()) list.push_back(window->label());
  return list;
}

}  // namespace

std::string drag_region_script() {
  // Only a press on the marked element's own surface counts, not on the controls inside it.
  return std::string(R"js(
(function () {
  window.addEventListener("mousedown", function (event) {
    var element = event.target;
    if (event.button !== 0 || !(element instanceof Element) || !element.hasAttribute(")js") +
         drag_region_attribute + R"js(")) return;
    event.preventDefault();
    var operation = event.detail === 2 ? "window:internal_toggle_maximize" : "window:start_dragging";
    window.__DUSKLIGHT__.invoke(operation).catch(function () {});
  });
})();
)js";
}

void add_window_operations(Application& app) {
  on_window(app, "window:show", [](Application&, Window& w, const json&, const Reply& r) { answer(r, w.show()); });
  on_window(app, "window:hide", [](Application&, Window& w, const json&, const Reply& r) { answer(r, w.hide()); });
  on_window(app, "window:minimize",
            [](Application&, Window& w, const json&, const Reply& r) { answer(r, w.minimize()); });
  on_window(app, "window:start_dragging",
            [](Application&, Window& w, const json&, const Reply& r) { answer(r, w.start_dragging()); });
  // The window's own settings decide: one that may not be maximized stays as it is.
  on_window(app, "window:internal_toggle_maximize", [](Application&, Window& w, const json&, const Reply& r) {
    if (!w.flag(WindowFlag::maximizable) || !w.flag(WindowFlag::resizable)) {
      r("null");
      return;
    }
    answer(r, w.set_maximized(!w.flag(WindowFlag::maximized)));
  });
  // Closing asks the page first, as the system's own close does.
  on_window(app, "window:close", [](Application& a, Window& w, const json&, const Reply& r) {
    r("null");
    a.request_close(w);
  });
  on_window(app, "window:destroy", [](Application& a, Window& w, const json&, const Reply& r) {
    r("null");
    a.destroy_window(w.label());
  });
  on_window(app, "window:set_title", [](Application&, Window& w, const json& args, const Reply& r) {
    const auto value = args.find("value");
    if (value == args.end() || !value->is_string()) {
      r(std::unexpected("window:set_title: value must be a string"));
      return;
    }
    answer(r, w.set_title(value->get<std::string>()));
  });
  on_window(app, "window:set_decorations", [](Application&, Window& w, const json& args, const Reply& r) {
    const auto value = args.find("decorations");
    if (value == args.end() || !value->is_boolean()) {
      r(std::unexpected("window:set_decorations: decorations must be a boolean"));
      return;
    }
    answer(r, w.set_decorations(value->get<bool>()));
  });
  on_window(app, "window:set_effects", [](Application&, Window& w, const json& args, const Reply& r) {
    const auto effects = args.find("effects");
    std::vector<std::string> names;
    const bool fits = effects != args.end() && effects->is_array() &&
                      std::all_of(effects->begin(), effects->end(), [](const json& e) { return e.is_string(); });
    if (!fits) {
      r(std::unexpected("window:set_effects: effects must be a list of names"));
      return;
    }
    for (const auto& effect : *effects) names.push_back(effect.get<std::string>());
    answer(r, w.set_effects(names));
  });
  // Words for a screen reader: the answer says whether the window said them (true), or left them
  // to the page (false), whose webview then reads its live regions out itself.
  on_window(app, "window:announce", [](Application&, Window& w, const json& args, const Reply& r) {
    const auto text = args.find("text");
    if (text == args.end() || !text->is_string()) {
      r(std::unexpected("window:announce: text must be a string"));
      return;
    }
    const auto& words = text->get_ref<const std::string&>();
    if (words.size() > announcement_limit) {
      r(std::unexpected("window:announce: the text is " + std::to_string(words.size()) +
                        " bytes, more than the limit of " + std::to_string(announcement_limit)));
      return;
    }
    r(json_text(w.announce(words)));
  });
  on_window(app, "window:title", [](Application&, Window& w, const json&, const Reply& r) { r(json_text(w.title())); });
  on_window(app, "window:inner_size", [](Application&, Window& w, const json&, const Reply& r) {
    const auto g = w.geometry();
    r(json_text({{"width", g.width}, {"height", g.height}}));
  });
  on_window(app, "window:outer_position", [](Application&, Window& w, const json&, const Reply& r) {
    const auto g = w.geometry();
    r(json_text({{"x", g.x}, {"y", g.y}}));
  });
  app.add_operation("window:get_all_windows", [](Application& a, Window&, const CallContext&, const json&,
                                                 const Reply& r) { r(json_text(labels(a))); });
  on_window(app, "window:is_visible",
            [](Application&, Window& w, const json&, const Reply& r) { r(json_text(w.is_visible())); });
  flag_query(app, "window:is_focused", WindowFlag::focused);
  flag_query(app, "window:is_minimized", WindowFlag::minimized);
  flag_query(app, "window:is_maximized", WindowFlag::maximized);
  flag_query(app, "window:is_fullscreen", WindowFlag::fullscreen);
  flag_query(app, "window:is_decorated", WindowFlag::decorated);
  flag_query(app, "window:is_resizable", WindowFlag::resizable);
  flag_query(app, "window:is_maximizable", WindowFlag::maximizable);
  flag_query(app, "window:is_minimizable", WindowFlag::minimizable);
  flag_query(app, "window:is_closable", WindowFlag::closable);
  flag_query(app, "window:is_enabled", WindowFlag::enabled);
  for (const char* name : {"window:available_monitors", "window:current_monitor", "window:cursor_position",
                           "window:inner_position", "window:outer_size", "window:monitor_from_point",
                           "window:primary_monitor", "window:scale_factor", "window:theme"}) {
    not_supported(app, name);
  }

  on_window(app, "webview:webview_show",
            [](Application&, Window& w, const json&, const Reply& r) { answer(r, w.set_webview_visible(true)); });
  on_window(app, "webview:webview_hide",
            [](Application&, Window& w, const json&, const Reply& r) { answer(r, w.set_webview_visible(false)); });
  app.add_operation("webview:get_all_webviews", [](Application& a, Window&, const CallContext&, const json&,
                                                   const Reply& r) { r(json_text(labels(a))); });
  for (const char* name : {"webview:internal_toggle_devtools", "webview:webview_position", "webview:webview_size"}) {
    not_supported(app, name);
  }

  const auto& identity = app.config().identity;
  app.add_operation("app:name", [name = identity.product_name](Application&, Window&, const CallContext&, const json&,
                                                               const Reply& r) { r(json_text(name)); });
  app.add_operation("app:version", [version = identity.version](Application&, Window&, const CallContext&, const json&,
                                                                const Reply& r) { r(json_text(version)); });
  app.add_operation("app:shell_version", [](Application&, Window&, const CallContext&, const json&, const Reply& r) {
    r(json_text(shell_version));
  });

  // A record the page hands to the host's log.
  app.add_operation("log:log", [](Application&, Window&, const CallContext&, const json& args, const Reply& r) {
    const auto level = args.find("level");
    const auto message = args.find("message");
    if (level == args.end() || !level->is_number_integer() || message == args.end() || !message->is_string()) {
      r(std::unexpected("log:log needs an integer level and a string message"));
      return;
    }
    // Each kind of integer compared as itself: a huge number must not wrap into the range.
    const bool known = level->is_number_unsigned()
                           ? level->get<std::uint64_t>() >= 1 && level->get<std::uint64_t>() <= 5
                           : level->get<std::int64_t>() >= 1 && level->get<std::int64_t>() <= 5;
    if (!known) {
      r(std::unexpected("log:log: level must be 1 (trace) to 5 (error)"));
      return;
    }
    log(static_cast<LogLevel>(level->get<int>()), "webview", message->get<std::string>());
    r("null");
  });
}

}  // namespace dusklight::shell
