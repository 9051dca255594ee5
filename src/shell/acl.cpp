#include "shell/acl.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace dusklight::shell {

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [text](const std::string& pattern) { return glob_matches(pattern, text); });
}

bool content_fits(const config::GrantEntry& entry, const Caller& caller) {
  if (caller.local) return entry.local;
  return !entry.local && any_matches(entry.remote_urls, caller.page_url);
}

bool caller_fits(const config::GrantEntry& entry, const Caller& caller) {
  return content_fits(entry, caller) &&
         (any_matches(entry.windows, caller.window_label) || any_matches(entry.webviews, caller.webview_label));
}

void append(config::UrlScope& into, const config::UrlScope& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

struct UrlParts {
  std::string scheme, host, port, path, query, fragment;  // port empty: the scheme's default
};

// --- URLs, read strictly by RFC 3986 (Boost.URL) on every platform. The transport reads the same
// text again (GUri under libsoup, WinHTTP), so whatever either could read differently is refused
// here: the host checked must be the host connected to.

std::string_view default_port(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return {};
}

// A host name's last label that is a number makes the whole name an IPv4 address to some readers
// ("127.1", "0x7f.1"), and a name to others.
bool ends_in_number(std::string_view host) {
  const auto label = host.substr(host.rfind('.') + 1);
  if (label.empty()) return false;
  const bool hex = label.starts_with("0x");
  return std::ranges::all_of(hex ? label.substr(2) : label, [hex](char c) {
    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
  });
}

std::optional<UrlParts> parse_url(std::string_view text) {
  // A NUL, a space or a backslash is no part of a URL; the reader refuses them all.
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  // Dot segments go, as the server would take them: "/v2/../x" is "/x".
  boost::urls::url url;
  if (!boost::urls::resolve(*parsed, *parsed, url)) return std::nullopt;
  // User info is refused outright: readers differ on where it ends.
  if (!url.has_authority() || url.has_userinfo()) return std::nullopt;
  UrlParts parts{.scheme = lower(url.scheme()),
                 .host = lower(url.encoded_host()),
                 .port = {},
                 .path = std::string(url.encoded_path()),
                 .query = std::string(url.encoded_query()),
                 .fragment = std::string(url.encoded_fragment())};
  if (parts.host.empty()) return std::nullopt;
  if (url.host_type() == boost::urls::host_type::name) {
    // A host name with an empty label is no host name, and must not slip under "*.example.com"
    // with an empty run; an escaped one ("api%2Eexample.com") reads as another name once decoded.
    if (parts.host.starts_with('.') || parts.host.find("..") != std::string::npos ||
        parts.host.find('%') != std::string::npos || ends_in_number(parts.host)) {
      return std::nullopt;
    }
  }
  // The port as a number, left out when it is the scheme's default (or written empty).
  if (const auto port = url.port(); !port.empty()) {
    unsigned long number = 0;
    for (const char digit : port) {
      number = number * 10 + static_cast<unsigned long>(digit - '0');
      if (number > 65535) return std::nullopt;
    }
    if (number == 0) return std::nullopt;
    parts.port = std::to_string(number);
    if (parts.port == default_port(parts.scheme)) parts.port.clear();
  }
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

// A URL-pattern rule, split by hand: "*" in a host is not something a URL reader takes.
struct PatternParts {
  std::string scheme, host, port;
  std::optional<std::string> path, query, fragment;  // left out: anything
};

std::optional<PatternParts> parse_pattern(std::string_view pattern) {
  const auto separator = pattern.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  PatternParts parts;
  parts.scheme = lower(pattern.substr(0, separator));
  std::string_view rest = pattern.substr(separator + 3);

  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (const auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    parts.port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  parts.host = lower(authority);
  // The URL side reports the default port as none at all.
  if (!parts.port.empty() && parts.port == default_port(parts.scheme)) parts.port.clear();

  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!rest.empty()) parts.path = std::string(rest);
  return parts;
}

bool optional_matches(const std::optional<std::string>& pattern, std::string_view text) {
  return !pattern || glob_matches(*pattern, text);
}

bool pattern_matches(std::string_view pattern, const UrlParts& url) {
  const auto parts = parse_pattern(pattern);
  return parts && parts->scheme == url.scheme && glob_matches(parts->host, url.host) &&
         glob_matches(parts->port, url.port) && optional_matches(parts->path, url.path) &&
         optional_matches(parts->query, url.query) && optional_matches(parts->fragment, url.fragment);
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Greedy with one point to fall back to: the last "*" seen absorbs one more character each time
  // the rest fails to match.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  const auto parts = parse_url(url);
  return parts && pattern_matches(pattern, *parts);
}

std::expected<void, std::string> check_url(const config::UrlScope& scope, std::string_view url) {
  const auto parts = parse_url(url);
  const auto matches = [&](const config::UrlRule& rule) {
    if (rule.matching == config::UrlMatching::glob) return glob_matches(rule.url, url);
    return parts && pattern_matches(rule.url, *parts);
  };
  if (std::ranges::none_of(scope.deny, matches) && std::ranges::any_of(scope.allow, matches)) return {};
  return std::unexpected("url not allowed on the configured scope: " + excerpt(url));
}

std::expected<Access, std::string> resolve(const config::Permissions& permissions, std::string_view operation,
                                           const Caller& caller) {
  const auto refused = [operation] { return std::unexpected("Command " + excerpt(operation) + " not allowed by ACL"); };
  const auto grant = permissions.grants.find(operation);
  if (grant == permissions.grants.end()) return refused();

  Access access;
  config::UrlScope scope;
  bool scoped = false;
  std::vector<int> seen;
  for (const auto& entry : grant->second) {
    if (!caller_fits(entry, caller)) continue;
    access.entries.push_back(entry);
    if (!entry.scope) continue;
    // An entry that names a scope is limited by it, even a scope that is missing: then nothing is
    // allowed.
    scoped = true;
    if (std::ranges::find(seen, *entry.scope) != seen.end()) continue;
    seen.push_back(*entry.scope);
    if (const auto it = permissions.command_scopes.find(*entry.scope); it != permissions.command_scopes.end()) {
      append(scope, it->second);
    }
  }
  if (access.entries.empty()) return refused();

  const auto facility = operation.substr(0, operation.find(':'));
  if (const auto global = permissions.global_scopes.find(facility); global != permissions.global_scopes.end()) {
    append(scope, global->second);
    scoped = true;
  }
  if (scoped) access.scope = std::move(scope);
  return access;
}

Authorizer make_authorizer(const config::Permissions& permissions) {
  return [&permissions](std::string_view operation, CallContext& context) -> std::expected<void, std::string> {
    auto access = resolve(permissions, operation,
                          {.window_label = context.window_label,
                           .webview_label = context.webview_label,
                           .local = context.local,
                           .page_url = context.page_url});
    if (!access) return std::unexpected(std::move(access.error()));
    context.check_url = nullptr;
    if (access->scope) {
      context.check_url = [scope = std::move(*access->scope)](std::string_view url) { return check_url(scope, url); };
    }
    return {};
  };
}

}  // namespace dusklight::shell
