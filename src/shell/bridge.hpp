#pragma once
// The command bridge: how a page call is read, checked and routed. A call is a JSON object
// {"cmd": name, "args": {...}}; the answer is the command's JSON result or an error message.
//
// Everything the page sends is untrusted. A message is measured before it is parsed (its size and
// its nesting depth, without recursion), so the JSON values the shell holds are never deeper than
// `max_nesting_depth`: copying, comparing and serialising them, which nlohmann does recursively,
// stays within a small, fixed stack.

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace dusklight::shell {

class Application;

// `count` is a whole number of zero or more, as JSON carries it.
enum class ArgType { boolean, string, count };

struct ArgSpec {
  std::string name;
  ArgType type;
};

enum class RunOn {
  ui_thread,      // inside the dispatch, on the UI thread
  async,          // as a task on the shell's async runtime
  async_ordered,  // as a task on the shell's async runtime, one call at a time in the order they came
};

// One of the program's own commands. The bridge checks every argument against `args` before the
// body runs, so a body may take its arguments as given. The body answers with the command's JSON
// result, or with an error text for the page.
struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  RunOn run_on;
  std::function<std::expected<nlohmann::json, std::string>(Application&, const nlohmann::json& args)> body;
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

// The largest message the bridge reads, as the HTTP client's body limit.
inline constexpr std::size_t max_message_bytes = std::size_t{16} * 1024 * 1024;
// The deepest nesting of arrays and objects a message may hold, the call's own object included.
inline constexpr std::size_t max_nesting_depth = 128;
// How much of a text from the page an error message quotes, in bytes.
inline constexpr std::size_t excerpt_bytes = 64;

// The nesting depth of JSON text: the most arrays and objects open at once, counting brackets and
// braces outside strings. Reads the text once, left to right; stops early once past `limit`, and
// then answers `limit + 1`. Text that is not JSON gets a number all the same; the parser judges it.
std::size_t nesting_depth(std::string_view text, std::size_t limit = max_nesting_depth);

// A text from the page as an error message may quote it: as it is when short and plain; otherwise
// its first `excerpt_bytes` bytes (never half a character) with control characters and bytes that
// are not UTF-8 escaped (\n, \u0000, \xff), followed by "... (N bytes)" when cut. The result is
// valid UTF-8 without control characters, whatever the page sent.
std::string excerpt(std::string_view text);

struct Call {
  std::string cmd;
  nlohmann::json args;  // {} when left out; the dispatch refuses anything but an object
};

// Reads a page message: its size and depth first, then the JSON, which must be an object with a
// string "cmd" and, optionally, "args" (left out, it reads as {}), and nothing else. Errors name
// what is wrong with it and quote the page's text only through excerpt().
std::expected<Call, std::string> parse_call(std::string_view message);

// Checks the arguments of a call of `command`; the error names the command and the argument.
std::expected<void, std::string> check_args(const Command& command, const nlohmann::json& args);

}  // namespace dusklight::shell
