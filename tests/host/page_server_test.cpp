#include "shell/page_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/logging.hpp"

namespace dusklight::shell {
namespace {

std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A small page: the document, one script, a folder page and a page reachable by its bare name.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> sources = {
      {"/index.html", "<div id=\"root\"></div>"},
      {"/assets/app.js", "console.log(1)"},
      {"/docs/index.html", "docs"},
      {"/about.html", "about"},
  };
  std::vector<std::vector<unsigned char>> bodies;
  std::vector<config::EmbeddedFile> table;
  Fixture() {
    for (const auto& [path, body] : sources) bodies.push_back(brotli(body));
    for (size_t i = 0; i < sources.size(); ++i) {
      const auto& path = sources[i].first;
      table.push_back(
          {path, path.ends_with(".js") ? "text/javascript" : "text/html", bodies[i], sources[i].second.size()});
    }
  }
};

TEST(PageServer, RequestPathsAndFallbacks) {
  const Fixture page;
  struct Case {
    const char* request;
    const char* body;
    const char* type;
  };
  const Case cases[] = {
      {"", "<div id=\"root\"></div>", "text/html"},
      {"/", "<div id=\"root\"></div>", "text/html"},
      {"/index.html", "<div id=\"root\"></div>", "text/html"},
      {"/assets/app.js", "console.log(1)", "text/javascript"},
      {"/assets%2Fapp.js", "console.log(1)", "text/javascript"},  // decoded before the look-up
      {"/about", "about", "text/html"},                           // + ".html"
      {"/docs", "docs", "text/html"},                             // + "/index.html"
      {"/assets/missing.js", "<div id=\"root\"></div>", "text/html"},
      {"/../../etc/passwd", "<div id=\"root\"></div>", "text/html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "<div id=\"root\"></div>", "text/html"},
      {"/%zz", "<div id=\"root\"></div>", "text/html"},
  };
  for (const auto& c : cases) {
    const auto response = serve_page(page.table, c.request);
    EXPECT_EQ(response.body, c.body) << c.request;
    EXPECT_EQ(response.content_type, c.type) << c.request;
  }
}

TEST(PageServer, EachFallbackIsLoggedWithBothPathsAndWhatWasServed) {
  const Fixture page;
  const auto dir = std::filesystem::temp_directory_path() / ("dusklight-serve-" + std::to_string(::getpid()));
  std::vector<std::string> lines;
  auto log = LogFacility::start({dir / "a", "app.log", dir / "b", "Dusklight", 40000, false},
                                [&](int, std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(log) << log.error();
  install_log(&*log);
  serve_page(page.table, "/nothing");
  install_log(nullptr);
  std::filesystem::remove_all(dir);

  ASSERT_EQ(lines.size(), 4U);
  EXPECT_TRUE(lines[0].ends_with("[DEBUG] asset /nothing not found; fallback to /nothing.html")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("[DEBUG] asset /nothing.html not found; fallback to /nothing/index.html"));
  EXPECT_TRUE(lines[2].ends_with("[DEBUG] asset /nothing/index.html not found; fallback to /index.html"));
  // What was served in the end: the page's network log.
  EXPECT_TRUE(lines[3].ends_with("[DEBUG] served /index.html")) << lines[3];
}

TEST(PageServer, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("%e4%b8%ad"), "\xe4\xb8\xad");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%G1"), "%G1");
}

// The page compiled into this build: twenty-one files, each decompressing to its recorded size.
TEST(PageServer, EmbeddedPageHasItsTwentyOneFiles) {
  const auto table = config::embedded_page();
  ASSERT_EQ(table.size(), 21U);
  std::set<std::string> kinds;
  for (const auto& file : table) {
    const auto response = serve_page(table, file.path);
    EXPECT_EQ(response.body.size(), file.served_size) << file.path;
    EXPECT_EQ(response.content_type, file.content_type) << file.path;
    const std::string path(file.path);
    if (path == "/index.html") {
      kinds.insert("html");
    } else if (std::regex_match(path, std::regex(R"(/assets/index-[\w-]+\.js)"))) {
      kinds.insert("bundle");
    } else if (std::regex_match(path, std::regex(R"(/assets/SettingsView-[\w-]+\.js)"))) {
      kinds.insert("view");
    } else if (std::regex_match(path, std::regex(R"(/assets/index-[\w-]+\.css)"))) {
      kinds.insert("css");
    } else if (std::regex_match(path, std::regex(R"(/assets/[a-z]{2}-[A-Z]{2}-[\w-]+\.js)"))) {
      kinds.insert(path.substr(8, 5));
    } else if (path.ends_with(".svg")) {
      kinds.insert(path);
    }
  }
  const std::set<std::string> expected = {"html",  "bundle",         "view",           "css",   "en-US", "es-ES",
                                          "ja-JP", "zh-CN",          "zh-HK",          "de-DE", "fr-FR", "it-IT",
                                          "pt-BR", "ru-RU",          "uk-UA",          "pl-PL", "nl-NL", "tr-TR",
                                          "ko-KR", "/dusklight.svg", "/shell-logo.svg"};
  EXPECT_EQ(kinds, expected);

  const auto index = serve_page(table, "/").body;
  EXPECT_NE(index.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(index.find("href=\"/dusklight.svg\""), std::string::npos);
  EXPECT_NE(index.find("type=\"module\" crossorigin"), std::string::npos);
}

}  // namespace
}  // namespace dusklight::shell
