#include "platform/linux/kde_config.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

namespace dusklight::platform::linux_backend {

namespace {

// kdeglobals is a few kilobytes and a colour scheme a few more; anything past this is not read.
constexpr std::uintmax_t largest_file = std::uintmax_t{4} << 20;

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The bracketed parts of "[A][B][$i]": A, B and $i. False when the text is not such a run.
bool bracketed(std::string_view text, std::vector<std::string_view>& parts) {
  parts.clear();
  while (!text.empty()) {
    if (text.front() != '[') return false;
    const auto close = text.find(']');
    if (close == std::string_view::npos) return false;
    parts.push_back(text.substr(1, close - 1));
    text.remove_prefix(close + 1);
  }
  return true;
}

struct Key {
  bool valid = false;
  std::string_view name;
  bool translated = false;
  bool locked = false;
  bool expanded = false;
  bool deleted = false;
};

// "Name", "Name[de]", "Name[$i]", "Name[de][$ie]"; not valid when the text is none of these.
Key parse_key(std::string_view text) {
  text = trim(text);
  const auto open = text.find('[');
  Key key{.name = trim(text.substr(0, open))};
  std::vector<std::string_view> options;
  if (key.name.empty() ||
      !bracketed(open == std::string_view::npos ? std::string_view{} : trim(text.substr(open)), options)) {
    return key;
  }
  key.valid = true;
  for (const std::string_view option : options) {
    if (!option.starts_with('$')) {
      key.translated = true;
      continue;
    }
    for (const char flag : option.substr(1)) {
      key.locked = key.locked || flag == 'i';
      key.expanded = key.expanded || flag == 'e';
      key.deleted = key.deleted || flag == 'd';
    }
  }
  return key;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    switch (const char code = raw[++i]) {
      case 's':
        out += ' ';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x':
        if (i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
          out += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
          i += 2;
          break;
        }
        [[fallthrough]];
      default:
        // An unknown code is kept as written.
        out += '\\';
        out += code;
    }
  }
  return out;
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// "$NAME" and "${NAME}" take the environment's value, "$$" is a dollar sign. A command
// ("$(...)") is left as written: nothing read from these files is ever run.
std::string expand(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] != '$' || i + 1 == value.size()) {
      out += value[i++];
      continue;
    }
    std::string name;
    std::size_t next = i + 1;
    if (value[next] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    if (value[next] == '{') {
      const auto close = value.find('}', next);
      if (close == std::string_view::npos) {
        out += value.substr(i);
        break;
      }
      name = value.substr(next + 1, close - next - 1);
      next = close + 1;
    } else {
      while (next < value.size() && name_char(value[next])) name += value[next++];
    }
    if (name.empty()) {
      out += value[i++];
      continue;
    }
    if (const char* set = g_getenv(name.c_str()); set != nullptr) out += set;
    i = next;
  }
  return out;
}

// What one file says about one entry.
struct Verdict {
  bool set = false;      // the file sets the entry or deletes it
  bool deleted = false;  // the last word on it deletes it
  std::string value;
  bool locks = false;  // files read after this one may not change it
};

Verdict read_entry(std::string_view text, std::string_view group, std::string_view key) {
  Verdict verdict;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool in_group = false;
  bool before_groups = true;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;

    if (line.front() == '[') {
      std::vector<std::string_view> parts;
      const bool header = bracketed(line, parts);
      if (before_groups && header && parts.size() == 1 && parts.front() == "$i") {
        verdict.locks = true;
        continue;
      }
      before_groups = false;
      const bool locked = header && !parts.empty() && parts.back() == "$i";
      if (locked) parts.pop_back();
      // A damaged header starts a group that nothing reads.
      in_group = header && parts.size() == 1 && parts.front() == group;
      if (in_group && locked) verdict.locks = true;
      continue;
    }
    if (!in_group) continue;

    const auto equals = line.find('=');
    const Key parsed = parse_key(line.substr(0, equals));
    if (!parsed.valid || parsed.name != key || parsed.translated) continue;
    if (parsed.deleted) {
      verdict.set = true;
      verdict.deleted = true;
      verdict.value.clear();
    } else if (equals != std::string_view::npos) {
      const std::string value = unescape(trim(line.substr(equals + 1)));
      verdict.set = true;
      verdict.deleted = false;
      verdict.value = parsed.expanded ? expand(value) : value;
    }
    if (parsed.locked) verdict.locks = true;
  }
  return verdict;
}

}  // namespace

std::optional<std::string> kde_config_value(std::span<const std::string> texts, std::string_view group,
                                            std::string_view key) {
  bool found = false;
  std::string value;
  for (const std::string& text : texts) {
    Verdict verdict = read_entry(text, group, key);
    if (verdict.set) {
      found = !verdict.deleted;
      value = std::move(verdict.value);
    }
    if (verdict.locks) break;
  }
  if (!found) return std::nullopt;
  return value;
}

std::expected<std::optional<std::string>, std::string> read_kde_config_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (error) return std::unexpected(path.string() + ": " + error.message());
  if (status.type() != std::filesystem::file_type::regular) {
    return std::unexpected(path.string() + ": not a regular file");
  }
  const auto size = std::min<std::uintmax_t>(std::filesystem::file_size(path, error), largest_file);
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(path.string() + ": " + std::generic_category().message(errno));
  std::string text(static_cast<std::size_t>(size), '\0');
  file.read(text.data(), static_cast<std::streamsize>(size));
  if (file.bad()) return std::unexpected(path.string() + ": " + std::generic_category().message(errno));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

}  // namespace dusklight::platform::linux_backend
