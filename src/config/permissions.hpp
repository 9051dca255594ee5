#pragma once
// The page permission set: which facility operations the settings page may call, from which window
// and from which kind of content, and which addresses the HTTP client and the opener may reach.
// Plain data, fixed at build time; nothing changes it at run time. shell/acl.hpp decides a call
// against it.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dusklight::config {

// How a URL rule is read.
enum class UrlMatching {
  url_pattern,  // component by component, URL Pattern style (the HTTP client)
  glob,         // one glob over the whole URL text (the opener)
};

struct UrlRule {
  UrlMatching matching = UrlMatching::url_pattern;
  std::string url;
  bool operator==(const UrlRule&) const = default;
};

// A URL is refused if it matches any deny rule, allowed if it then matches an allow rule, and
// refused otherwise: an empty allow list allows nothing.
struct UrlScope {
  std::vector<UrlRule> allow{};
  std::vector<UrlRule> deny{};
  bool operator==(const UrlScope&) const = default;
};

// One way of being allowed an operation. A caller qualifies when its content kind fits and its
// window label matches one of `windows` or its webview label one of `webviews`.
struct GrantEntry {
  std::vector<std::string> windows{};      // globs on the calling window's label
  std::vector<std::string> webviews{};     // globs on the calling webview's label
  bool local = true;                       // the page must be served by the embedded-page scheme
  std::vector<std::string> remote_urls{};  // when not local: globs on the calling page's URL
  std::optional<int> scope{};              // number of a command scope
  bool operator==(const GrantEntry&) const = default;
};

// A permission group that a facility publishes. A group may bring a URL scope of its own, which
// becomes its facility's global scope once the group is granted.
struct PermissionGroup {
  std::string name;                     // "<facility>:<group>"
  std::vector<std::string> operations;  // full names, "<facility>:<operation>"
  std::optional<UrlScope> global_scope;
};

// One group granted to the page, and the command scope each of its operations gets its own copy of.
struct GroupGrant {
  std::string group;
  std::optional<UrlScope> command_scope;
};

struct Permissions {
  // Operation full name → its entries. An operation granted by two groups has two entries.
  std::map<std::string, std::vector<GrantEntry>, std::less<>> grants;
  std::map<int, UrlScope> command_scopes;                      // by number, from 1
  std::map<std::string, UrlScope, std::less<>> global_scopes;  // by facility name
  // Every published group, granted or not.
  std::vector<PermissionGroup> catalogue;
};

// The weather service's domain, a build setting.
std::string_view weather_domain();

// What the facilities publish.
std::vector<PermissionGroup> permission_catalogue();

// The groups granted to the settings page, in order, repeats included.
std::vector<GroupGrant> page_grants();

// Turns granted groups into the table: one entry per operation per group that names it, for the
// window "main" and local content; command scopes numbered in grant order. A group missing from
// the catalogue is an error.
std::expected<Permissions, std::string> resolve_grants(const std::vector<PermissionGroup>& catalogue,
                                                       const std::vector<GroupGrant>& granted);

// The settings page's permission set, built on first use and kept for the life of the process.
const Permissions& page_permissions();

}  // namespace dusklight::config
