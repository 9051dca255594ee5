#include "shell/acl.hpp"

#ifdef _WIN32
// windows.h comes before winhttp.h, which builds on it.
#include <windows.h>

#include <winhttp.h>
#else
#include <curl/curl.h>
#endif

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

#ifdef _WIN32
// --- URLs, as WinHTTP reads them: the HTTP client hands the same text to WinHTTP, so the host
// checked here is the host it connects to.

std::optional<std::wstring> widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string narrow(const wchar_t* text, DWORD length) {
  if (text == nullptr || length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

std::optional<UrlParts> parse_url(std::string_view text) {
  // WinHTTP reads up to the first NUL; a URL that hides one is not what it seems.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  // Nor does it object to spaces or backslashes, or say where user info ends: a URL with any of
  // these is refused, the check and the transport being sure to read it alike.
  if (text.find_first_of(" \t\r\n\\") != std::string_view::npos) return std::nullopt;
  const auto authority_start = text.find("://");
  if (authority_start == std::string_view::npos) return std::nullopt;
  const auto after_scheme = text.substr(authority_start + 3);
  const auto authority = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  const auto wide = widen(text);
  if (!wide) return std::nullopt;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts) == FALSE) return std::nullopt;
  UrlParts url{.scheme = lower(narrow(parts.lpszScheme, parts.dwSchemeLength)),
               .host = lower(narrow(parts.lpszHostName, parts.dwHostNameLength)),
               .port = {},
               .path = narrow(parts.lpszUrlPath, parts.dwUrlPathLength),
               .query = {},
               .fragment = {}};
  const bool default_port = (parts.nScheme == INTERNET_SCHEME_HTTPS && parts.nPort == INTERNET_DEFAULT_HTTPS_PORT) ||
                            (parts.nScheme == INTERNET_SCHEME_HTTP && parts.nPort == INTERNET_DEFAULT_HTTP_PORT);
  if (!default_port) url.port = std::to_string(parts.nPort);
  // Windows puts "?..." and "#..." in the extra information; Wine leaves "#..." in the path.
  // Either way the three parts are split where the first "?" and "#" of the rest stand.
  const std::string rest = url.path + narrow(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  const auto hash = rest.find('#');
  const auto question = rest.substr(0, hash).find('?');
  url.path = rest.substr(0, std::min(hash, question));
  if (question != std::string::npos)
    url.query = rest.substr(question + 1, hash == std::string::npos ? hash : hash - question - 1);
  if (hash != std::string::npos) url.fragment = rest.substr(hash + 1);
  if (url.path.empty()) url.path = "/";
  if (url.host.empty()) return std::nullopt;
  // A host name with an empty label is no host name, and must not slip under "*.example.com" with
  // an empty run.
  if (url.host.starts_with('.') || url.host.find("..") != std::string::npos) return std::nullopt;
  return url;
}
#else
// --- URLs, as libcurl reads them: the HTTP client hands the same text to libcurl, so the host
// checked here is the host it connects to.

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned int flags) {
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(url, which, &raw, flags);
  const std::unique_ptr<char, TextFree> owned(raw);
  if (code != CURLUE_OK || raw == nullptr) return std::nullopt;
  return std::string(raw);
}

std::optional<UrlParts> parse_url(std::string_view text) {
  // libcurl reads up to the first NUL; a URL that hides one is not what it seems.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return std::nullopt;
  const std::string terminated(text);
  // No guessing of a missing scheme, no schemes libcurl does not speak.
  if (curl_url_set(url.get(), CURLUPART_URL, terminated.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
  if (!scheme) return std::nullopt;
  UrlParts parts{
      .scheme = lower(*scheme),
      .host = lower(url_part(url.get(), CURLUPART_HOST, 0).value_or("")),
      .port = url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).value_or(""),
      .path = url_part(url.get(), CURLUPART_PATH, 0).value_or(""),
      .query = url_part(url.get(), CURLUPART_QUERY, 0).value_or(""),
      .fragment = url_part(url.get(), CURLUPART_FRAGMENT, 0).value_or(""),
  };
  // libcurl takes ".example.com" and "a..example.com"; a host name with an empty label is no host
  // name, and must not slip under "*.example.com" with an empty run.
  if (parts.host.starts_with('.') || parts.host.find("..") != std::string::npos) return std::nullopt;
  return parts;
}
#endif

// A URL-pattern rule, split by hand: "*" in a host is not something libcurl will parse.
struct PatternParts {
  std::string scheme, host, port;
  std::optional<std::string> path, query, fragment;  // left out: anything
};

std::string_view default_port(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return {};
}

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
