#include "shell/bridge.hpp"

#include <algorithm>
#include <array>

namespace dusklight::shell {

namespace {

// The length of the UTF-8 character starting at text[at], or 0 when the bytes there are not one
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, "\xC2\x80".."\xC2\x9F").
bool is_control(std::string_view text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

bool plain(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_length(text, at);
    if (length == 0 || is_control(text, at, length)) return false;
    at += length;
  }
  return true;
}

std::string hex_escape(const char* prefix, unsigned value) {
  static constexpr std::array<char, 16> digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string out = prefix;
  out += digits.at((value >> 4U) & 0xFU);
  out += digits.at(value & 0xFU);
  return out;
}

std::string escaped(std::string_view text, std::size_t at, std::size_t length) {
  if (length == 0) return hex_escape("\\x", static_cast<unsigned char>(text[at]));
  if (!is_control(text, at, length)) return std::string(text.substr(at, length));
  switch (text[at]) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  const unsigned code = length == 1 ? static_cast<unsigned char>(text[at]) : static_cast<unsigned char>(text[at + 1]);
  return hex_escape("\\u00", code);
}

std::string too_large(std::size_t size) {
  return "malformed call: the message is " + std::to_string(size) + " bytes, more than the limit of " +
         std::to_string(max_message_bytes);
}

}  // namespace

std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escape = false;
  for (const char c : text) {
    if (in_string) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return limit + 1;
        deepest = std::max(deepest, depth);
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

std::string excerpt(std::string_view text) {
  if (text.size() <= excerpt_bytes && plain(text)) return std::string(text);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = utf8_length(text, at);
    const std::size_t taken = std::max<std::size_t>(length, 1);
    if (at + taken > excerpt_bytes) break;
    out += escaped(text, at, length);
    at += taken;
  }
  if (at < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::expected<Call, std::string> parse_call(std::string_view message) {
  if (message.size() > max_message_bytes) return std::unexpected(too_large(message.size()));
  if (nesting_depth(message) > max_nesting_depth) {
    return std::unexpected("malformed call: nested deeper than " + std::to_string(max_nesting_depth) + " levels");
  }
  // nlohmann reads a NUL as the end of its input, and JSON never holds one raw: a message with a
  // NUL is not JSON, whatever comes before it.
  if (message.find('\0') != std::string_view::npos) return std::unexpected("malformed call: not JSON");
  auto parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected("malformed call: not JSON");
  const auto cmd = parsed.find("cmd");
  if (!parsed.is_object() || cmd == parsed.end() || !cmd->is_string()) {
    return std::unexpected("malformed call: expected an object with a string \"cmd\"");
  }
  for (const auto& [key, value] : parsed.items()) {
    if (key != "cmd" && key != "args") return std::unexpected("malformed call: unexpected key " + excerpt(key));
  }
  Call call{cmd->get<std::string>(), nlohmann::json::object()};
  if (const auto args = parsed.find("args"); args != parsed.end()) call.args = std::move(*args);
  return call;
}

namespace {

bool fits(ArgType type, const nlohmann::json& value) {
  switch (type) {
    case ArgType::boolean:
      return value.is_boolean();
    case ArgType::string:
      return value.is_string();
    case ArgType::count:
      return value.is_number_unsigned();
  }
  return false;
}

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::boolean:
      return "a boolean";
    case ArgType::string:
      return "a string";
    case ArgType::count:
      return "a whole number";
  }
  return "of another type";
}

}  // namespace

std::expected<void, std::string> check_args(const Command& command, const nlohmann::json& args) {
  if (!args.is_object()) return std::unexpected("command " + command.name + ": arguments must be an object");
  for (const auto& spec : command.args) {
    const auto it = args.find(spec.name);
    if (it == args.end()) return std::unexpected("command " + command.name + ": missing argument " + spec.name);
    if (!fits(spec.type, *it)) {
      return std::unexpected("command " + command.name + ": argument " + spec.name + " must be " +
                             type_name(spec.type));
    }
  }
  return {};
}

}  // namespace dusklight::shell
