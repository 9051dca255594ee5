#pragma once
// The command bridge: how a page call is read, checked and routed. A call is a JSON object
// {"cmd": name, "args": {...}}; the answer is the command's JSON result or an error message.

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace dusklight::shell {

class Application;

enum class ArgType { boolean, string };

struct ArgSpec {
  std::string name;
  ArgType type;
};

enum class RunOn {
  ui_thread,  // inside the dispatch, on the UI thread
  async,      // as a task on the shell's async runtime
};

// One of the program's own commands. The bridge checks every argument against `args` before the
// body runs, so a body may take its arguments as given.
struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  RunOn run_on;
  std::function<nlohmann::json(Application&, const nlohmann::json& args)> body;
};

// Where a call comes from: the calling window and webview, and whether the page that made it was
// served by the embedded-page scheme.
struct CallContext {
  std::string window_label;
  std::string webview_label;
  bool local = false;
  std::string page_url;
  // For operations limited by a URL scope (the HTTP client, the opener): checks one URL against
  // the scopes the caller's grants carry. Set by the authorizer; when empty, no URL is allowed.
  std::function<std::expected<void, std::string>(std::string_view url)> check_url;
};

// Decides whether a facility operation may run for this caller, and attaches its URL scope.
using Authorizer = std::function<std::expected<void, std::string>(std::string_view operation, CallContext& context)>;

// A facility operation ("event:listen", "window:show", ...). It answers through `reply`, at once or
// later from any thread.
using Operation = std::function<void(Application&, platform::Window&, const CallContext&, const nlohmann::json& args,
                                     platform::Reply)>;

// JSON text for the page. Invalid UTF-8 in a string is replaced rather than thrown on, so an
// answer or an event is never lost to it.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Call {
  std::string cmd;
  nlohmann::json args;
};

// Reads a page message. Errors name what is wrong with it.
std::expected<Call, std::string> parse_call(std::string_view message);

// Checks the arguments of a call of `command`; the error names the command and the argument.
std::expected<void, std::string> check_args(const Command& command, const nlohmann::json& args);

}  // namespace dusklight::shell
