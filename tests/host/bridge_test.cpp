// What the bridge makes of a page message before any command sees it: the limits, the shape of a
// call, and how an error quotes what the page sent.

#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dusklight::shell {
namespace {

std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(Bridge, NestingIsCountedOutsideStringsOnly) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"1", 0},
      {"{}", 1},
      {R"({"a":[1,{"b":[]}],"c":{}})", 4},
      {R"(["[[[[", "\"[[", "\\", {}])", 2},  // brackets in strings, escaped quotes and backslashes
      {"]]]][", 1},                          // not JSON: the parser's concern
      {nested(1'000'000), max_nesting_depth + 1},
  };
  for (const auto& [text, depth] : cases) EXPECT_EQ(nesting_depth(text), depth) << text.substr(0, 40);
}

TEST(Bridge, AMessageIsMeasuredThenReadAsAnObjectWithCmdAndObjectArgs) {
  const auto call = [](const std::string& args) { return R"({"cmd":"x","args":)" + args + "}"; };
  const std::string too_deep = "malformed call: nested deeper than 128 levels";
  const std::string huge = call(R"({"a":")" + std::string(max_message_bytes, 'a') + "\"}");
  const std::pair<std::string, std::string> refused[] = {
      {call(R"({"a":)" + nested(127) + "}"), too_deep},  // the call, its args and 127 arrays
      {nested(1'000'000), too_deep},
      {huge,
       "malformed call: the message is " + std::to_string(huge.size()) + " bytes, more than the limit of 16777216"},
      {R"({"cmd":"x","extra\u0000":1})", R"(malformed call: unexpected key extra\u0000)"},
      {R"({"cmd":5})", R"(malformed call: expected an object with a string "cmd")"},
      {"\"x\"", R"(malformed call: expected an object with a string "cmd")"},
      {std::string(R"({"cmd":"x"})") + '\0' + "garbage", "malformed call: not JSON"},
      {"{\"cmd\":\"\xff\"}", "malformed call: not JSON"},
  };
  for (const auto& [message, error] : refused) {
    const auto parsed = parse_call(message);
    ASSERT_FALSE(parsed) << message.substr(0, 60);
    EXPECT_EQ(parsed.error(), error) << message.substr(0, 60);
  }

  const auto deepest = parse_call(call(R"({"a":)" + nested(126) + "}"));
  ASSERT_TRUE(deepest) << deepest.error();
  const auto bare = parse_call(R"({"cmd":"a\u0000"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->cmd, std::string("a\0", 2));  // the name as sent, NUL and all
  EXPECT_EQ(bare->args, nlohmann::json::object());
}

TEST(Bridge, AnExcerptIsShortEscapedAndValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"window:show", "window:show"},
      {"https://example.com/a\\b", "https://example.com/a\\b"},
      {"ünïcode ☾", "ünïcode ☾"},
      {std::string("a\0", 2), "a\\u0000"},
      {"line\nbreak\ttab\x7f", "line\\nbreak\\ttab\\u007f"},
      {"\xc2\x85|\xff|\xe2\x98", "\\u0085|\\xff|\\xe2\\x98"},
      {std::string(100, 'x'), std::string(64, 'x') + "... (100 bytes)"},
      {std::string(63, 'x') + "☾", std::string(63, 'x') + "... (66 bytes)"},  // never half a character
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(excerpt(text), quoted);
}

}  // namespace
}  // namespace dusklight::shell
