#include "shell/application.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "shell/fatal.hpp"
#include "shell/init_script.hpp"
#include "shell/page_server.hpp"
#include "shell/window_ops.hpp"

namespace dusklight::shell {

namespace {

std::expected<void, std::string> local_pages_only(std::string_view operation, CallContext& context) {
  if (context.local) return {};
  return std::unexpected("Command " + std::string(operation) + " not allowed by ACL");
}

// An event's payload as the page sent it, not copied: it may be up to the message limit large.
const nlohmann::json& payload_of(const nlohmann::json& args) {
  static const nlohmann::json none;
  const auto payload = args.find("payload");
  return payload == args.end() ? none : *payload;
}

// The event bus's own operations: a page subscribes with one of its callbacks and unsubscribes by
// the listener id it was given.
void add_event_operations(Application& app) {
  app.add_operation("event:listen", [](Application& a, platform::Window& window, const CallContext&,
                                       const nlohmann::json& args, const platform::Reply& reply) {
    const auto event = args.find("event");
    const auto handler = args.find("handler");
    if (event == args.end() || !event->is_string() || handler == args.end() || !handler->is_number_unsigned()) {
      reply(std::unexpected("event:listen needs a string event and a numeric handler"));
      return;
    }
    auto id = a.events().listen(window, event->get<std::string>(), handler->get<std::uint64_t>());
    reply(id ? std::expected<std::string, std::string>(json_text(*id)) : std::unexpected(id.error()));
  });
  app.add_operation("event:unlisten", [](Application& a, platform::Window& window, const CallContext&,
                                         const nlohmann::json& args, const platform::Reply& reply) {
    const auto event = args.find("event");
    const auto id = args.find("eventId");
    if (event == args.end() || !event->is_string() || id == args.end() || !id->is_number_unsigned()) {
      reply(std::unexpected("event:unlisten needs a string event and a numeric eventId"));
      return;
    }
    a.events().unlisten(window, event->get<std::string>(), id->get<std::uint64_t>());
    reply("null");
  });
  app.add_operation("event:emit", [](Application& a, platform::Window&, const CallContext&, const nlohmann::json& args,
                                     const platform::Reply& reply) {
    const auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
      reply(std::unexpected("event:emit needs a string event"));
      return;
    }
    a.events().emit(event->get<std::string>(), payload_of(args));
    reply("null");
  });
  app.add_operation("event:emit_to", [](Application& a, platform::Window&, const CallContext&,
                                        const nlohmann::json& args, const platform::Reply& reply) {
    const auto event = args.find("event");
    const auto target = args.find("target");
    if (event == args.end() || !event->is_string() || target == args.end() || !target->is_string()) {
      reply(std::unexpected("event:emit_to needs a string target and a string event"));
      return;
    }
    a.events().emit_to(target->get<std::string>(), event->get<std::string>(), payload_of(args));
    reply("null");
  });
}

}  // namespace

bool ExitHandle::request_exit(int status) {
  const std::lock_guard lock(mutex_);
  return loop_ == nullptr || loop_->request_exit(status);
}

void ExitHandle::detach() {
  const std::lock_guard lock(mutex_);
  loop_ = nullptr;
}

Application::Application(const config::AppConfig& config, platform::EventLoop& loop)
    : config_(config), loop_(loop), exit_handle_(std::make_shared<ExitHandle>(&loop)), authorizer_(local_pages_only) {
  add_event_operations(*this);
  add_window_operations(*this);
  add_page_script(drag_region_script());
  loop_.watch_colour_scheme([this](bool dark) {
    events_.emit(colour_scheme_changed_event, nlohmann::json{{"dark", dark}});
  });
}

Application::~Application() {
  loop_.watch_colour_scheme({});
  exit_handle_->detach();
  // The operations go first: a facility stops its own background work with them (the HTTP client
  // cancels what is in flight), so the wait below is short.
  operations_.clear();
  // Then the runtime is joined, before anything else goes: its tasks run commands that use this
  // application (its state, windows and events) and the commands themselves.
  runtime_.reset();
}

AsyncRuntime& Application::runtime() {
  if (!runtime_) {
    auto created = AsyncRuntime::create();
    if (!created) fatal(created.error());
    runtime_ = std::move(*created);
  }
  return *runtime_;
}

platform::Window* Application::get_window(std::string_view label) {
  for (auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

platform::Window* Application::first_window() { return windows_.empty() ? nullptr : windows_.front().get(); }

std::vector<platform::Window*> Application::windows() {
  std::vector<platform::Window*> list;
  list.reserve(windows_.size());
  for (auto& window : windows_) list.push_back(window.get());
  return list;
}

void Application::request_close(platform::Window& window) {
  if (events_.has_listener(window, close_requested_event)) {
    events_.emit_to(window.label(), close_requested_event, nullptr);
  } else {
    destroy_window(window.label());
  }
}

void Application::destroy_window(std::string_view label) {
  // Later, not now: the request may come from inside one of the window's own handlers.
  loop_.post([this, label = std::string(label)] {
    const auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->label() == label; });
    if (it == windows_.end()) return;
    events_.forget(**it);
    windows_.erase(it);
    if (windows_.empty()) request_exit(0);
  });
}

void Application::end_page(platform::Window& window) {
  events_.forget(window);
  window.end_page();
}

std::expected<void, std::string> Application::load_page(platform::Window& window) { return window.load_page(); }

bool Application::request_exit(int status) { return exit_handle_->request_exit(status); }

void Application::missing_state(const char* type) { fatal(std::string("state not managed for ") + type); }

void Application::add_command(Command command) {
  auto name = command.name;
  commands_.insert_or_assign(std::move(name), std::make_shared<const Command>(std::move(command)));
}

void Application::add_operation(std::string name, Operation operation) {
  operations_.insert_or_assign(std::move(name), std::move(operation));
}

void Application::set_authorizer(Authorizer authorizer) { authorizer_ = std::move(authorizer); }

std::string Application::page_script() const {
  std::string script = init_script(os_info_);
  for (const auto& extra : page_scripts_) script += extra;
  return script;
}

CallContext Application::context_for(const platform::Window& window, const std::string& page_url) const {
  const std::string origin = config_.page_origin() + "/";
  return {.window_label = window.label(),
          .webview_label = window.label(),
          .local = page_url.starts_with(origin),
          .page_url = page_url,
          .check_url = {}};
}

void Application::dispatch(platform::Window& window, std::string_view message, const std::string& page_url,
                           platform::Reply reply) {
  auto call = parse_call(message);
  if (!call) {
    reply(std::unexpected(call.error()));
    return;
  }

  if (const auto it = commands_.find(call->cmd); it != commands_.end()) {
    const Command& command = *it->second;
    if (auto checked = check_args(command, call->args); !checked) {
      reply(std::unexpected(checked.error()));
      return;
    }
    // The task holds its own share of the command, and the application joins its runtime before
    // anything else of it goes: a command still running at quit finds both still there.
    auto run = [this, command = it->second, args = std::move(call->args), reply = std::move(reply)] {
      try {
        auto result = command->body(*this, args);
        reply(result ? std::expected<std::string, std::string>(json_text(*result)) : std::unexpected(result.error()));
      } catch (const std::exception& e) {
        reply(std::unexpected("command " + command->name + " failed: " + e.what()));
      }
    };
    switch (command.run_on) {
      case RunOn::ui_thread:
        run();
        break;
      case RunOn::async:
        runtime().spawn(std::move(run));
        break;
      case RunOn::async_ordered:
        runtime().spawn_ordered(std::move(run));
        break;
    }
    return;
  }

  // Any "<facility>:<operation>" name is a facility call, checked before anything else: a call the
  // grants refuse is refused whether or not this shell implements it.
  // A facility operation takes an object or nothing (a command's own check says the same above).
  if (!call->args.is_object()) {
    reply(std::unexpected("malformed call: \"args\" must be an object"));
    return;
  }
  if (call->cmd.find(':') == std::string::npos) {
    reply(std::unexpected("unknown command: " + excerpt(call->cmd)));
    return;
  }
  CallContext context = context_for(window, page_url);
  if (auto allowed = authorizer_(call->cmd, context); !allowed) {
    reply(std::unexpected(allowed.error()));
    return;
  }
  const auto it = operations_.find(call->cmd);
  if (it == operations_.end()) {
    reply(std::unexpected(excerpt(call->cmd) + " is not supported"));
    return;
  }
  try {
    it->second(*this, window, context, call->args, reply);
  } catch (const std::exception& e) {
    reply(std::unexpected(excerpt(call->cmd) + " failed: " + e.what()));
  }
}

platform::WebviewHooks Application::hooks_for_page() {
  return {
      .serve = [this](std::string_view path) { return serve_page(config_.page, path); },
      .init_script = page_script(),
      .on_message = [this](platform::Window& window, const std::string& message, const std::string& page_url,
                           platform::Reply reply) { dispatch(window, message, page_url, std::move(reply)); },
      .on_page_load = [this](platform::Window& window) { events_.forget(window); },
      .on_close_requested = [this](platform::Window& window) { request_close(window); },
      .on_focus_changed = [this](platform::Window& window,
                                 bool focused) { events_.emit_to(window.label(), focus_changed_event, focused); },
      .on_visibility_changed =
          [this](platform::Window& window, bool visible) {
            if (page_watch_.on_visibility_changed) page_watch_.on_visibility_changed(window, visible);
          },
      .on_page_lost =
          [this](platform::Window& window, const std::string& why) {
            events_.forget(window);
            if (page_watch_.on_page_lost) page_watch_.on_page_lost(window, why);
          },
      // Each window hears of it: the first to tell it runs the tasks.
      .on_session_end =
          [this](platform::Window&) {
            for (auto& task : std::exchange(at_session_end_, {})) task();
          },
      // As the page's own link clicks do: the opener, with its scope and the page's grants, decides
      // whether the address goes to the default browser.
      .on_new_window =
          [this](platform::Window& window, const std::string& url, const std::string& page_url) {
            const nlohmann::json call{{"cmd", "opener:open_url"}, {"args", {{"url", url}}}};
            dispatch(window, call.dump(), page_url, [](const std::expected<std::string, std::string>& answer) {
              if (!answer)
                std::fprintf(stderr, "a new window of the page was not opened: %s\n", answer.error().c_str());
            });
          },
  };
}

std::expected<void, std::string> Application::create_windows() {
  for (const auto& configured : config_.windows) {
    if (!configured.create) continue;
    config::WindowConfig window = configured;
    window.url = config_.page_origin() + "/" + configured.url;
    auto created = loop_.create_window(window, hooks_for_page());
    if (!created) return std::unexpected("cannot create window " + configured.label + ": " + created.error());
    windows_.push_back(std::move(*created));
  }
  return {};
}

void Application::when_ready(std::function<void()> task) {
  if (ready_) {
    task();
  } else {
    waiting_for_ready_.push_back(std::move(task));
  }
}

void Application::set_ready() {
  ready_ = true;
  // A task may hand in another; it runs at once, as the application is ready now.
  for (auto& task : std::exchange(waiting_for_ready_, {})) task();
}

Builder& Builder::facility(Facility facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::commands(std::vector<Command> commands) {
  for (auto& command : commands) commands_.push_back(std::move(command));
  return *this;
}

Builder& Builder::authorizer(Authorizer authorizer) {
  authorizer_ = std::move(authorizer);
  return *this;
}

Builder& Builder::setup(SetupRoutine routine) {
  setup_ = std::move(routine);
  return *this;
}

std::expected<std::unique_ptr<Application>, std::string> Builder::build(const config::AppConfig& config,
                                                                        platform::EventLoop& loop) {
  auto app = std::make_unique<Application>(config, loop);
  for (auto& register_state : states_) register_state(*app);
  for (auto& command : commands_) app->add_command(command);
  if (authorizer_) app->set_authorizer(authorizer_);
  for (auto& facility : facilities_) {
    if (auto started = facility.start(*app); !started) {
      return std::unexpected("facility " + facility.name + ": " + started.error());
    }
  }
  return app;
}

std::expected<int, std::string> Builder::run(const config::AppConfig& config, platform::EventLoop& loop) {
  auto app = build(config, loop);
  if (!app) return std::unexpected(app.error());
  Application& application = **app;
  const int status = loop.run([&] {
    if (auto created = application.create_windows(); !created)
      fatal("error while running dusklight application: " + created.error());
    if (setup_) {
      if (auto done = setup_(application); !done) fatal("Failed to setup app: " + done.error());
    }
    application.set_ready();
  });
  return status;
}

}  // namespace dusklight::shell
