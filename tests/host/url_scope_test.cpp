// URL scopes: the HTTP client's rules (component by component, the URL read strictly, refusing
// what the client's transport could read another way) and the opener's whole-URL globs.

#include <gtest/gtest.h>

#include <string>

#include "config/permissions.hpp"
#include "shell/acl.hpp"

namespace dusklight {
namespace {

using config::UrlMatching;
using config::UrlScope;

// "{d}" stands for the weather service's domain of this build.
std::string with_domain(std::string text) {
  const std::string domain(config::weather_domain());
  for (auto at = text.find("{d}"); at != std::string::npos; at = text.find("{d}", at + domain.size())) {
    text.replace(at, 3, domain);
  }
  return text;
}

const UrlScope& weather_scope() { return config::page_permissions().command_scopes.at(1); }
const UrlScope& opener_scope() { return config::page_permissions().global_scopes.at("opener"); }

struct Case {
  std::string url;
  bool allowed;
};

TEST(HttpScope, ReachesTheWeatherHostsOverHttpsOnTheDefaultPortOnly) {
  const Case cases[] = {
      {"https://geoapi.{d}/v2/city/lookup?location=beijing&lang=zh&key=k", true},
      {"https://www.{d}/weather/beijing-101010100.html", true},
      {"https://geoapi.{d}", true},
      {"https://geoapi.{d}:443/v2/city/top", true},  // the default port written out
      {"HTTPS://GeoAPI.{d}/v2/city/top#top", true},  // scheme and host without regard to case
      {"https://a.b.{d}/", true},                    // "*" runs over dots
      {"http://geoapi.{d}/v2/city/top", false},
      {"https://geoapi.{d}:8443/v2/city/top", false},
      {"https://geoapi.{d}:80/", false},
      // The "api" host is denied although the allow rule covers it, however it is spelt.
      {"https://api.{d}/v7/weather/now", false},
      {"https://API.{d}/", false},
      {"https://api%2E{d}/", false},
      {"https://api.{d}:443/", false},
      // Not under the domain.
      {"https://{d}/", false},
      {"https://evil{d}/", false},
      {"https://.{d}/", false},
      {"https://a..{d}/", false},
      {"https://geoapi.{d}.evil.com/", false},
      {"https://api.{d}@evil.com/", false},
      {"https://geoapi.{d}\\@evil.com/", false},  // some readers take the host for evil.com
      {"https://geoapi.{d}:443@evil.com/", false},
      // Not URLs.
      {"geoapi.{d}/v2/city/top", false},
      {"not a url", false},
      {"", false},
      {"https://geo api.{d}/", false},
      {"https://geoapi.{d}:99999/", false},
      {"ftp://geoapi.{d}/", false},
  };
  for (const auto& [pattern, allowed] : cases) {
    const std::string url = with_domain(pattern);
    const auto checked = shell::check_url(weather_scope(), url);
    EXPECT_EQ(checked.has_value(), allowed) << url;
    if (!checked) {
      EXPECT_EQ(checked.error(), "url not allowed on the configured scope: " + url);
    }
  }
}

TEST(HttpScope, AHiddenNulIsNoWayAround) {
  const std::string url = with_domain("https://geoapi.{d}") + std::string(1, '\0') + "@evil.com/";
  EXPECT_FALSE(shell::check_url(weather_scope(), url));
}

// What a transport could read as another host or path than the check did.
TEST(HttpScope, WhatATransportCouldReadAnotherWayIsRefused) {
  const Case cases[] = {
      {"https://127.1/", false},  // an IPv4 address to some readers, a name to others
      {"https://0x7f.0.0.1/", false},
      {"https://geoapi.{d}:0/", false},
      {"https://geoapi.{d}:/v2/city/top", true},  // an empty port is the default one
      {"https://geoapi.{d}:0443/", true},
  };
  for (const auto& [pattern, allowed] : cases) {
    const std::string url = with_domain(pattern);
    EXPECT_EQ(shell::check_url(weather_scope(), url).has_value(), allowed) << url;
  }
  // Dot segments are gone before the path is matched, as the server will take them.
  EXPECT_TRUE(shell::url_pattern_matches("https://example.com/v2/*", "https://example.com/v1/../v2/city"));
  EXPECT_FALSE(shell::url_pattern_matches("https://example.com/v2/*", "https://example.com/v2/../admin"));
  EXPECT_FALSE(shell::url_pattern_matches("https://example.com/v2/*", "https://example.com/v2/%2e%2e/admin"));
}

TEST(UrlScope, DenyWinsAndAnEmptyAllowListAllowsNothing) {
  const config::UrlRule everything{UrlMatching::url_pattern, "https://*"};
  const std::string url = "https://example.com/";
  EXPECT_TRUE(shell::check_url({.allow = {everything}}, url));
  EXPECT_FALSE(shell::check_url({.allow = {everything}, .deny = {everything}}, url));
  EXPECT_FALSE(shell::check_url({}, url));
  EXPECT_FALSE(shell::check_url({.deny = {{UrlMatching::url_pattern, "https://other.example/"}}}, url));
}

TEST(UrlScope, PatternPartsThatAreWrittenMustMatch) {
  struct PatternCase {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const PatternCase cases[] = {
      {"https://example.com:8443/v2/*", "https://example.com:8443/v2/city?x=1", true},
      {"https://example.com:8443/v2/*", "https://example.com/v2/city", false},
      {"https://example.com:8443/v2/*", "https://example.com:8443/v3/city", false},
      {"https://example.com:*", "https://example.com:8443/", true},
      {"https://example.com:443", "https://example.com/", true},  // the default port, written out
      {"http://example.com", "http://example.com:80/", true},
      {"http://example.com", "http://example.com:8080/", false},
      {"https://example.com/search?q=*", "https://example.com/search?q=dusk", true},
      {"https://example.com/search?q=*", "https://example.com/search?page=2", false},
      {"https://example.com/#top", "https://example.com/#top", true},
      {"https://example.com/#top", "https://example.com/#end", false},
      {"https://example.com/a/*/c", "https://example.com/a/b/c", true},
      {"https://example.com/a/*/c", "https://example.com/a/b/d", false},
      {"https://*", "https://anything.example/", true},
      {"https://*", "http://anything.example/", false},
      // Malformed rules match nothing.
      {"example.com", "https://example.com/", false},
      {"https://", "https://example.com/", false},
  };
  for (const auto& [pattern, url, matches] : cases) {
    EXPECT_EQ(shell::url_pattern_matches(pattern, url), matches) << pattern << " vs " << url;
  }
}

TEST(OpenerScope, MailTelephoneAndWebAddressesOnly) {
  const Case cases[] = {
      {"mailto:someone@example.com", true},
      {"tel:+86-10-1234-5678", true},
      {"http://example.com/", true},
      {"https://github.com/dusklight/dusklight/releases", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"/usr/bin/xterm", false},
      {"mailto", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    const auto checked = shell::check_url(opener_scope(), url);
    EXPECT_EQ(checked.has_value(), allowed) << url;
    if (!checked) {
      EXPECT_EQ(checked.error(), "url not allowed on the configured scope: " + url);
    }
  }
}

TEST(Glob, StarMatchesAnyRunAndNothingElseIsSpecial) {
  struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const GlobCase cases[] = {
      {"main", "main", true},   {"main", "main2", false}, {"main", "mai", false}, {"main", "Main", false},
      {"*", "", true},          {"", "", true},           {"", "x", false},       {"a*b*c", "aXbYc", true},
      {"a*b", "aXbYc", false},  {"*.x", "a.x.x", true},   {"a*a*a", "aaa", true}, {"a*a*a", "aa", false},
      {"**", "anything", true}, {"a?c", "abc", false},    {"a?c", "a?c", true},
  };
  for (const auto& [pattern, text, matches] : cases) {
    EXPECT_EQ(shell::glob_matches(pattern, text), matches) << pattern << " vs " << text;
  }
}

}  // namespace
}  // namespace dusklight
