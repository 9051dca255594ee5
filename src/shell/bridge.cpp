#include "shell/bridge.hpp"

namespace dusklight::shell {

std::expected<Call, std::string> parse_call(std::string_view message) {
  auto parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected("malformed call: not JSON");
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    return std::unexpected("malformed call: expected an object with a string \"cmd\"");
  }
  Call call{parsed["cmd"].get<std::string>(), nlohmann::json::object()};
  if (parsed.contains("args") && !parsed["args"].is_null()) call.args = std::move(parsed["args"]);
  return call;
}

std::expected<void, std::string> check_args(const Command& command, const nlohmann::json& args) {
  if (!args.is_object()) return std::unexpected("command " + command.name + ": arguments must be an object");
  for (const auto& spec : command.args) {
    const auto it = args.find(spec.name);
    if (it == args.end()) return std::unexpected("command " + command.name + ": missing argument " + spec.name);
    const bool fits = spec.type == ArgType::boolean ? it->is_boolean() : it->is_string();
    if (!fits) {
      return std::unexpected("command " + command.name + ": argument " + spec.name + " must be a " +
                             (spec.type == ArgType::boolean ? "boolean" : "string"));
    }
  }
  return {};
}

}  // namespace dusklight::shell
