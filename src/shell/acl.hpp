#pragma once
// Deciding a facility call against the page permission set, and checking URLs against the scopes
// that the call's grants carry. Pure functions of their arguments: no platform, no state.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "shell/bridge.hpp"

namespace dusklight::shell {

// Who makes a call.
struct Caller {
  std::string_view window_label{};
  std::string_view webview_label{};
  bool local = false;           // the page was served by the embedded-page scheme
  std::string_view page_url{};  // read only for grants to remote pages
};

// What a granted call runs with.
struct Access {
  std::vector<config::GrantEntry> entries{};  // the entries that let this caller in
  // The union of the allow lists and of the deny lists of the entries' command scopes and of the
  // facility's global scope; unset when the operation carries no URL scope.
  std::optional<config::UrlScope> scope{};
};

// Refuses with "Command <operation> not allowed by ACL" when no entry of the operation's grant
// fits the caller, or when nothing grants the operation at all.
std::expected<Access, std::string> resolve(const config::Permissions& permissions, std::string_view operation,
                                           const Caller& caller);

// Deny rules first, then allow rules; a URL that matches no allow rule is refused with "url not
// allowed on the configured scope: <url>". A URL-pattern rule matches no URL that the strict
// RFC 3986 reader refuses, nor one with user info, an empty host label, an escaped host name or a
// port beyond 65535.
std::expected<void, std::string> check_url(const config::UrlScope& scope, std::string_view url);

// One rule of each kind. A URL-pattern rule is "scheme://host[:port][/path][?query][#fragment]":
// the URL is read by RFC 3986 (Boost.URL), its dot segments removed; scheme and host compare without
// regard to case; "*" matches any run of characters (in the host, dots too); a part the rule leaves
// out matches anything, except the port, which then must be the scheme's default.
bool url_pattern_matches(std::string_view pattern, std::string_view url);
// A glob over the whole text: "*" matches any run of characters, everything else itself.
bool glob_matches(std::string_view pattern, std::string_view text);

// The authorizer for Application::set_authorizer: decides each call from its context and gives a
// scoped operation its URL check in `context.check_url`. `permissions` must outlive it.
Authorizer make_authorizer(const config::Permissions& permissions);

}  // namespace dusklight::shell
