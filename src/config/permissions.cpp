#include "config/permissions.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>

#ifndef DUSKLIGHT_WEATHER_DOMAIN
#error "DUSKLIGHT_WEATHER_DOMAIN is a build setting (CMakeLists.txt)"
#endif

namespace dusklight::config {

namespace {

using Names = std::vector<std::string_view>;

template <std::size_t N>
Names list(const std::string_view (&names)[N]) {
  return {names, names + N};
}

// What one facility publishes: every operation it has, the ones its default group allows, and the
// URL scope that default group brings.
struct Published {
  std::string_view facility;
  std::vector<std::string_view> operations;
  std::vector<std::string_view> defaults;
  std::optional<UrlScope> default_scope = std::nullopt;
};

// The window's read-only queries plus internal toggle maximize: the window's default group.
constexpr std::string_view window_defaults[] = {
    "available_monitors",
    "current_monitor",
    "cursor_position",
    "get_all_windows",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "scale_factor",
    "theme",
    "title",
};

constexpr std::string_view window_operations[] = {
    "announce",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "scale_factor",
    "set_always_on_top",
    "set_decorations",
    "set_effects",
    "set_focus",
    "set_position",
    "set_shadow",
    "set_size",
    "set_skip_taskbar",
    "set_title",
    "show",
    "start_dragging",
    "theme",
    "title",
    "unminimize",
};

constexpr std::string_view webview_operations[] = {
    "clear_all_browsing_data",
    "create_webview",
    "get_all_webviews",
    "internal_toggle_devtools",
    "reparent",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};

constexpr std::string_view menu_operations[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};

constexpr std::string_view tray_operations[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};

constexpr std::string_view path_operations[] = {"basename", "dirname",   "extname", "is_absolute",
                                                "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view image_operations[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view event_operations[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view autostart_operations[] = {"disable", "enable", "is_enabled"};
constexpr std::string_view http_operations[] = {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"};
constexpr std::string_view window_state_operations[] = {"filename", "restore_state", "save_window_state"};

UrlRule glob(std::string url) { return {UrlMatching::glob, std::move(url)}; }
UrlRule url_pattern(std::string url) { return {UrlMatching::url_pattern, std::move(url)}; }

// The opener may hand these to the system: mail, telephone and web addresses, nothing local.
UrlScope opener_scope() {
  UrlScope scope;
  scope.allow = {glob("mailto:*"), glob("tel:*"), glob("http://*"), glob("https://*")};
  return scope;
}

// The HTTP client reaches the weather service's hosts (geo interface, web site) over HTTPS on the
// default port, but not its "api" host.
UrlScope weather_scope() {
  const std::string domain(weather_domain());
  return {.allow = {url_pattern("https://*." + domain)}, .deny = {url_pattern("https://api." + domain)}};
}

std::vector<Published> published() {
  return {
      {"app",
       {"default_window_icon", "hide", "name", "set_app_theme", "shell_version", "show", "version"},
       {"name", "version", "shell_version"}},
      {"autostart", list(autostart_operations), list(autostart_operations)},
      {"event", list(event_operations), list(event_operations)},
      {"http", list(http_operations), list(http_operations)},
      {"image", list(image_operations), list(image_operations)},
      {"log", {"log"}, {"log"}},
      {"menu", list(menu_operations), list(menu_operations)},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}, opener_scope()},
      {"os",
       {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
       {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
      {"path", list(path_operations), list(path_operations)},
      {"resources", {"close"}, {"close"}},
      {"tray", list(tray_operations), list(tray_operations)},
      {"webview",
       list(webview_operations),
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", list(window_operations), list(window_defaults)},
      {"window_state", list(window_state_operations), list(window_state_operations)},
  };
}

std::string full_name(std::string_view facility, std::string_view operation) {
  return std::string(facility) + ":" + std::string(operation);
}

// "window", "set_title" → "window:allow-set-title": a group of that one operation.
std::string single_group(std::string_view facility, std::string_view operation) {
  std::string name = std::string(facility) + ":allow-" + std::string(operation);
  std::replace(name.begin() + static_cast<std::ptrdiff_t>(facility.size()), name.end(), '_', '-');
  return name;
}

std::vector<GroupGrant> singles(std::string_view facility, std::initializer_list<std::string_view> operations) {
  std::vector<GroupGrant> grants;
  for (const auto operation : operations) grants.push_back({single_group(facility, operation), std::nullopt});
  return grants;
}

std::string_view facility_of(std::string_view operation) { return operation.substr(0, operation.find(':')); }

void append(UrlScope& into, const UrlScope& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

}  // namespace

std::string_view weather_domain() { return DUSKLIGHT_WEATHER_DOMAIN; }

std::vector<PermissionGroup> permission_catalogue() {
  std::vector<PermissionGroup> catalogue;
  for (const auto& facility : published()) {
    PermissionGroup defaults{full_name(facility.facility, "default"), {}, facility.default_scope};
    for (const auto operation : facility.defaults)
      defaults.operations.push_back(full_name(facility.facility, operation));
    catalogue.push_back(std::move(defaults));
    for (const auto operation : facility.operations) {
      catalogue.push_back({single_group(facility.facility, operation), {full_name(facility.facility, operation)}, {}});
    }
  }
  return catalogue;
}

std::vector<GroupGrant> page_grants() {
  std::vector<GroupGrant> grants;
  const auto add = [&grants](std::vector<GroupGrant> more) {
    for (auto& grant : more) grants.push_back(std::move(grant));
  };
  // The shell's core facilities with their default groups; then the window's default once more.
  for (const auto* facility : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
    grants.push_back({std::string(facility) + ":default", std::nullopt});
  }
  grants.push_back({"window:default", std::nullopt});
  add(singles("window", {"announce", "close", "destroy", "hide", "minimize", "set_decorations", "set_effects",
                         "set_title", "show", "start_dragging"}));
  add(singles("webview", {"webview_hide", "webview_show"}));
  grants.push_back({"autostart:default", std::nullopt});
  add(singles("autostart", {"enable", "disable", "is_enabled"}));
  grants.push_back({"http:default", weather_scope()});
  grants.push_back({"log:default", std::nullopt});
  grants.push_back({"opener:default", std::nullopt});
  grants.push_back({"window_state:default", std::nullopt});
  add(singles("window_state", {"save_window_state"}));
  return grants;
}

std::expected<Permissions, std::string> resolve_grants(const std::vector<PermissionGroup>& catalogue,
                                                       const std::vector<GroupGrant>& granted) {
  Permissions permissions;
  permissions.catalogue = catalogue;
  int next_scope = 1;
  for (const auto& grant : granted) {
    const auto group = std::ranges::find(catalogue, grant.group, &PermissionGroup::name);
    if (group == catalogue.end()) return std::unexpected("no permission group " + grant.group);
    for (const auto& operation : group->operations) {
      GrantEntry entry;
      entry.windows = {"main"};
      if (grant.command_scope) {
        entry.scope = next_scope;
        permissions.command_scopes.emplace(next_scope++, *grant.command_scope);
      }
      permissions.grants[operation].push_back(std::move(entry));
    }
    if (const std::optional<UrlScope>& global = group->global_scope; global.has_value()) {
      append(permissions.global_scopes[std::string(facility_of(grant.group))], global.value());
    }
  }
  return permissions;
}

const Permissions& page_permissions() {
  static const Permissions permissions = [] {
    auto resolved = resolve_grants(permission_catalogue(), page_grants());
    // The grants and the catalogue are both fixed above; a miss is a programming error that the
    // tests catch, so an empty set (which refuses everything) is the safe answer here.
    return resolved ? std::move(*resolved) : Permissions{};
  }();
  return permissions;
}

}  // namespace dusklight::config
