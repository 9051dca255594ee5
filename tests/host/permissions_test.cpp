// The page permission set and its resolver: which facility operations the settings page reaches,
// from which window and content, and which URL scope each call carries.

#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "shell/acl.hpp"

namespace dusklight {
namespace {

using config::page_permissions;

constexpr const char* page_url = "dusklight://localhost/index.html";
const shell::Caller main_page{.window_label = "main", .webview_label = "main", .local = true, .page_url = page_url};

std::expected<shell::Access, std::string> resolve(std::string_view operation, const shell::Caller& caller = main_page) {
  return shell::resolve(page_permissions(), operation, caller);
}

std::string refusal(std::string_view operation) { return "Command " + std::string(operation) + " not allowed by ACL"; }

TEST(PagePermissions, TheMainPageReachesEveryFacilityItIsGranted) {
  for (const auto* operation : {
           "window:show",
           "window:hide",
           "window:is_visible",
           "window:destroy",
           "window:minimize",
           "window:close",
           "window:set_title",
           "window:set_effects",
           "window:announce",
           "window:start_dragging",
           "window:internal_toggle_maximize",
           "window:monitor_from_point",
           "webview:webview_show",
           "webview:webview_hide",
           "webview:internal_toggle_devtools",
           "event:listen",
           "event:unlisten",
           "event:emit",
           "event:emit_to",
           "app:name",
           "app:version",
           "app:shell_version",
           "autostart:enable",
           "autostart:disable",
           "autostart:is_enabled",
           "http:fetch",
           "http:fetch_send",
           "http:fetch_cancel",
           "http:fetch_read_body",
           "window_state:filename",
           "window_state:restore_state",
           "window_state:save_window_state",
           "log:log",
           "opener:open_url",
           "opener:reveal_item_in_dir",
           "image:from_bytes",
           "menu:set_as_windows_menu_for_nsapp",
           "path:resolve_directory",
           "resources:close",
           "tray:set_temp_dir_path",
           "tray:set_show_menu_on_left_click",
       }) {
    EXPECT_TRUE(resolve(operation)) << operation;
  }
}

TEST(PagePermissions, RefusesWhatNoGroupGrants) {
  for (const auto* operation : {
           "window:set_focus",
           "window:set_size",
           "window:set_position",
           "window:set_always_on_top",
           "window:set_skip_taskbar",
           "window:set_shadow",
           "window:unminimize",
           "window:maximize",
           "window:center",
           "window:create",
           "webview:set_webview_focus",
           "webview:set_webview_size",
           "webview:set_webview_position",
           "webview:create_webview",
           "webview:reparent",
           "webview:set_webview_zoom",
           "webview:set_webview_background_color",
           "webview:clear_all_browsing_data",
           "opener:open_path",
           "os:platform",
           "os:version",
           "os:arch",
           "os:hostname",
           "os:locale",
           "app:show",
           "app:hide",
           "app:set_app_theme",
           "app:default_window_icon",
           // Near misses of granted names.
           "window:Show",
           "window",
           "window:",
           ":show",
           "",
           "http:fetch ",
       }) {
    const auto access = resolve(operation);
    ASSERT_FALSE(access) << operation;
    EXPECT_EQ(access.error(), refusal(operation));
  }
}

TEST(PagePermissions, OtherWindowsAndRemotePagesReachNothing) {
  const shell::Caller callers[] = {
      {.window_label = "other", .webview_label = "other", .local = true, .page_url = page_url},
      {.window_label = "main2", .webview_label = "main", .local = true, .page_url = page_url},
      {.window_label = "Main", .webview_label = "main", .local = true, .page_url = page_url},
      {.window_label = "", .webview_label = "", .local = true, .page_url = page_url},
      {.window_label = "main", .webview_label = "main", .local = false, .page_url = "https://www.example.com/"},
  };
  for (const auto& [operation, entries] : page_permissions().grants) {
    for (const auto& caller : callers) {
      const auto access = resolve(operation, caller);
      ASSERT_FALSE(access) << operation << " from " << caller.window_label << " " << caller.page_url;
      EXPECT_EQ(access.error(), refusal(operation));
    }
  }
}

TEST(PagePermissions, GrantsExactly108OperationsAndNotTheProgramsCommands) {
  const auto& grants = page_permissions().grants;
  EXPECT_EQ(grants.size(), 108U);

  std::map<std::string, int> per_facility;
  for (const auto& [operation, entries] : grants) ++per_facility[operation.substr(0, operation.find(':'))];
  const std::map<std::string, int> expected{
      {"app", 3},   {"autostart", 3}, {"event", 4},   {"http", 4},         {"image", 5},
      {"log", 1},   {"menu", 22},     {"opener", 2},  {"path", 8},         {"resources", 1},
      {"tray", 11}, {"webview", 6},   {"window", 35}, {"window_state", 3},
  };
  EXPECT_EQ(per_facility, expected);

  // The program's own commands need no grant; the bridge never asks the resolver about them.
  EXPECT_FALSE(grants.contains("set_system_theme"));
  EXPECT_FALSE(grants.contains("update_tray_menu_item_title"));
}

TEST(PagePermissions, OverlappingGroupsLeaveIdenticalSecondEntries) {
  const auto& grants = page_permissions().grants;
  const config::GrantEntry plain{.windows = {"main"}};
  int doubled = 0;
  for (const auto& [operation, entries] : grants) {
    ASSERT_FALSE(entries.empty()) << operation;
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.windows, plain.windows) << operation;
      EXPECT_TRUE(entry.webviews.empty() && entry.local && entry.remote_urls.empty()) << operation;
      EXPECT_EQ(entry.scope.has_value(), operation.starts_with("http:")) << operation;
    }
    if (entries.size() == 2) {
      ++doubled;
      EXPECT_EQ(entries[0], entries[1]) << operation;
      // A second entry changes nothing: both fit the same callers and the call carries no extra scope.
      const auto access = resolve(operation);
      ASSERT_TRUE(access) << operation;
      EXPECT_EQ(access->entries.size(), 2U);
      EXPECT_FALSE(access->scope) << operation;
    }
  }
  // The window's default group twice (25), the start-with-the-session operations, save window state.
  EXPECT_EQ(doubled, 25 + 3 + 1);
  for (const auto* operation : {"window:title", "window:internal_toggle_maximize", "autostart:enable",
                                "autostart:is_enabled", "window_state:save_window_state"}) {
    EXPECT_EQ(grants.at(operation).size(), 2U) << operation;
  }
  for (const auto* operation : {"window:show", "window:start_dragging", "window_state:restore_state", "http:fetch"}) {
    EXPECT_EQ(grants.at(operation).size(), 1U) << operation;
  }
}

TEST(PagePermissions, ScopesGoWithTheHttpClientAndTheOpenerOnly) {
  const auto& permissions = page_permissions();
  ASSERT_EQ(permissions.command_scopes.size(), 4U);
  const auto& first = permissions.command_scopes.begin()->second;
  EXPECT_EQ(first.allow.size(), 1U);
  EXPECT_EQ(first.deny.size(), 1U);

  std::set<int> numbers;
  for (const auto* operation : {"http:fetch", "http:fetch_cancel", "http:fetch_read_body", "http:fetch_send"}) {
    const auto access = resolve(operation);
    ASSERT_TRUE(access && access->scope) << operation;
    EXPECT_EQ(*access->scope, first) << operation;  // the HTTP client has no global scope to add
    numbers.insert(*permissions.grants.at(operation).at(0).scope);
  }
  EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4}));

  ASSERT_EQ(permissions.global_scopes.size(), 1U);
  for (const auto* operation : {"opener:open_url", "opener:reveal_item_in_dir"}) {
    const auto access = resolve(operation);
    ASSERT_TRUE(access && access->scope) << operation;
    EXPECT_EQ(*access->scope, permissions.global_scopes.at("opener")) << operation;
  }
  for (const auto* operation : {"event:listen", "window:show", "log:log"}) {
    const auto access = resolve(operation);
    ASSERT_TRUE(access) << operation;
    EXPECT_FALSE(access->scope) << operation;
  }
}

TEST(PagePermissions, GroupsComeFromTheCatalogue) {
  const auto catalogue = config::permission_catalogue();
  EXPECT_TRUE(config::resolve_grants(catalogue, config::page_grants()));
  // Published but never granted: the OS facility's calls.
  const auto os = std::ranges::find(catalogue, "os:default", &config::PermissionGroup::name);
  ASSERT_NE(os, catalogue.end());
  EXPECT_FALSE(os->operations.empty());

  const auto unknown = config::resolve_grants(catalogue, {{"window:allow-fly", std::nullopt}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no permission group window:allow-fly");
}

// A resolver over a hand-made set: what the page's set does not exercise.
TEST(Resolver, MatchesWebviewLabelsRemotePagesAndMissingScopes) {
  config::Permissions permissions;
  permissions.grants["demo:by_webview"] = {{.webviews = {"panel-*"}}};
  permissions.grants["demo:remote"] = {
      {.windows = {"*"}, .local = false, .remote_urls = {"https://docs.example.com/*"}}};
  permissions.grants["demo:lost_scope"] = {{.windows = {"main"}, .scope = 9}};
  permissions.grants["demo:nobody"] = {};

  const auto resolve_in = [&](std::string_view operation, const shell::Caller& caller) {
    return shell::resolve(permissions, operation, caller);
  };
  EXPECT_TRUE(resolve_in("demo:by_webview", {.window_label = "x", .webview_label = "panel-1", .local = true}));
  EXPECT_FALSE(resolve_in("demo:by_webview", {.window_label = "panel-1", .webview_label = "main", .local = true}));

  EXPECT_TRUE(
      resolve_in("demo:remote", {.window_label = "w", .local = false, .page_url = "https://docs.example.com/a"}));
  EXPECT_FALSE(resolve_in("demo:remote", {.window_label = "w", .local = false, .page_url = "https://example.com/"}));
  EXPECT_FALSE(resolve_in("demo:remote", {.window_label = "w", .local = true, .page_url = page_url}));

  // An entry whose scope is missing still limits the call: to nothing.
  const auto lost = resolve_in("demo:lost_scope", main_page);
  ASSERT_TRUE(lost && lost->scope);
  EXPECT_FALSE(shell::check_url(*lost->scope, "https://example.com/"));

  EXPECT_FALSE(resolve_in("demo:nobody", main_page));
}

TEST(Authorizer, DecidesFromTheCallContextAndAttachesTheUrlCheck) {
  const auto authorize = shell::make_authorizer(page_permissions());
  const std::string domain(config::weather_domain());
  shell::CallContext context;
  context.window_label = context.webview_label = "main";
  context.local = true;
  context.page_url = page_url;

  ASSERT_TRUE(authorize("http:fetch", context));
  ASSERT_TRUE(context.check_url);
  EXPECT_TRUE(context.check_url("https://geoapi." + domain + "/v2/city/lookup?location=beijing"));
  const std::string api = "https://api." + domain + "/v7/weather/now";
  EXPECT_EQ(context.check_url(api).error(), "url not allowed on the configured scope: " + api);

  ASSERT_TRUE(authorize("opener:open_url", context));
  ASSERT_TRUE(context.check_url);
  EXPECT_TRUE(context.check_url("mailto:someone@example.com"));
  EXPECT_FALSE(context.check_url("file:///etc/passwd"));

  // An unscoped operation takes no URL check along from an earlier call.
  ASSERT_TRUE(authorize("event:listen", context));
  EXPECT_FALSE(context.check_url);

  const auto os = authorize("os:platform", context);
  ASSERT_FALSE(os);
  EXPECT_EQ(os.error(), "Command os:platform not allowed by ACL");

  shell::CallContext remote = context;
  remote.local = false;
  remote.page_url = "https://www.example.com/";
  remote.check_url = nullptr;
  const auto refused = authorize("http:fetch", remote);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command http:fetch not allowed by ACL");
  EXPECT_FALSE(remote.check_url);
}

}  // namespace
}  // namespace dusklight
