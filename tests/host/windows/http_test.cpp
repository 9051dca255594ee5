// The HTTP client facility over WinHTTP, through the real bridge, against the small HTTPS server
// of the Linux tests (tests/host/fixtures/https_server.py), which scripts/test-windows.sh starts
// on 127.0.0.1 with a throwaway self-signed certificate for localhost: DUSKLIGHT_TEST_HTTPS_PORT and
// DUSKLIGHT_TEST_HTTPS_CERT say where. The certificate becomes trusted when a test adds it to the
// prefix user's root store.

// windows.h comes before wincrypt.h, which builds on it.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "config/app_config.hpp"
#include "platform/event_loop.hpp"
#include "shell/http.hpp"
#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

using Answer = std::expected<std::string, std::string>;
using Json = nlohmann::json;
using testing::HasSubstr;

constexpr const char* page_url = "dusklight://localhost/index.html";

// A window that holds the page's hooks, and a loop that makes such windows: all the bridge needs.
class HookWindow final : public platform::Window {
 public:
  explicit HookWindow(platform::WebviewHooks page) : hooks(std::move(page)) {}
  [[nodiscard]] const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override { return {}; }
  std::expected<void, std::string> hide() override { return {}; }
  [[nodiscard]] bool is_visible() const override { return false; }
  std::expected<void, std::string> set_always_on_top(bool) override { return {}; }
  std::expected<void, std::string> set_shadow(bool) override { return {}; }
  std::expected<void, std::string> set_effects(const std::vector<std::string>&) override { return {}; }
  std::expected<void, std::string> unminimize() override { return {}; }
  std::expected<void, std::string> set_focus() override { return {}; }
  std::expected<void, std::string> minimize() override { return {}; }
  std::expected<void, std::string> set_maximized(bool) override { return {}; }
  std::expected<void, std::string> set_fullscreen(bool) override { return {}; }
  std::expected<void, std::string> set_decorations(bool) override { return {}; }
  std::expected<void, std::string> set_title(const std::string&) override { return {}; }
  [[nodiscard]] std::string title() const override { return {}; }
  [[nodiscard]] bool flag(platform::WindowFlag) const override { return false; }
  [[nodiscard]] platform::WindowGeometry geometry() const override { return {}; }
  std::expected<void, std::string> set_geometry(std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) override {
    return {};
  }
  std::expected<void, std::string> start_dragging() override { return {}; }
  std::expected<void, std::string> set_webview_visible(bool) override { return {}; }
  void evaluate_script(std::string) override {}
  void end_page() override {}
  std::expected<void, std::string> load_page() override { return {}; }
  [[nodiscard]] bool has_page() const override { return true; }
  platform::WebviewHooks hooks;

 private:
  std::string label_ = "main";
};

class HookLoop final : public platform::EventLoop {
 public:
  std::expected<std::unique_ptr<platform::Window>, std::string> create_window(const config::WindowConfig&,
                                                                              platform::WebviewHooks hooks) override {
    auto window = std::make_unique<HookWindow>(std::move(hooks));
    windows.push_back(window.get());
    return window;
  }
  int run(std::function<void()> on_ready) override {
    on_ready();
    return 0;
  }
  bool request_exit(int) override { return true; }
  void post(std::function<void()> task) override { task(); }
  std::unique_ptr<platform::Timer> start_timer(std::chrono::milliseconds, std::function<void()>) override {
    return std::make_unique<platform::Timer>();
  }
  void watch_colour_scheme(std::function<void(bool)>) override {}
  std::vector<HookWindow*> windows;
};

std::string environment(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? narrow(value) : std::string();
}

std::string base64_decode(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6U | static_cast<std::uint32_t>(alphabet.find(c));
    if (++count == 4) {
      for (const unsigned shift : {16U, 8U, 0U}) out += static_cast<char>(bits >> shift & 0xffU);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out += static_cast<char>(bits >> 4U & 0xffU);
  if (count == 3) {
    out += static_cast<char>(bits >> 10U & 0xffU);
    out += static_cast<char>(bits >> 2U & 0xffU);
  }
  return out;
}

// Adds the server's certificate to the current user's trusted roots. One already there is kept as
// it is: replacing it would take it out for a moment, under another test process checking a chain.
bool trust_server() {
  std::ifstream in(std::filesystem::path(widen(environment(L"DUSKLIGHT_TEST_HTTPS_CERT"))), std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  DWORD size = 0;
  if (CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr) == FALSE) {
    return false;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) return false;
  const bool done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                     CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
  CertCloseStore(store, 0);
  return done;
}

class WinHttpTest : public testing::Test {
 protected:
  void SetUp() override {
    port_ = std::atoi(environment(L"DUSKLIGHT_TEST_HTTPS_PORT").c_str());
    if (port_ == 0) GTEST_SKIP() << "no test server: run under scripts/test-windows.sh";
    ASSERT_TRUE(trust_server());
    shell::Builder builder;
    builder.facility(shell::http_facility(shell::HttpOptions{}));
    auto built = builder.build(config_, loop_);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    app_->set_authorizer([](std::string_view, shell::CallContext& context) -> std::expected<void, std::string> {
      context.check_url = [](std::string_view url) -> std::expected<void, std::string> {
        if (url.starts_with("https://localhost:")) return {};
        return std::unexpected("url not allowed on the configured scope: " + std::string(url));
      };
      return {};
    });
    ASSERT_TRUE(app_->create_windows());
    window_ = loop_.windows.at(0);
  }

  // By name: Wine's certificate check matches DNS names only, not the IP addresses of a
  // certificate's subjectAltName.
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }

  std::future<Answer> call_async(const std::string& cmd, const Json& args) {
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    const Json message = {{"cmd", cmd}, {"args", args}};
    window_->hooks.on_message(*window_, message.dump(), page_url,
                              [answer](Answer a) { answer->set_value(std::move(a)); });
    return future;
  }

  Answer call(const std::string& cmd, const Json& args) {
    auto future = call_async(cmd, args);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::unexpected("no answer");
    return future.get();
  }

  std::expected<Json, std::string> get(const std::string& url, const Json& headers = Json::array()) {
    const auto rid = call("http:fetch", {{"method", "GET"}, {"url", url}, {"headers", headers}});
    if (!rid) return std::unexpected(rid.error());
    const auto sent = call("http:fetch_send", {{"rid", Json::parse(*rid)}});
    if (!sent) return std::unexpected(sent.error());
    return Json::parse(*sent);
  }

  std::string read_body(const Json& response) {
    const auto body = call("http:fetch_read_body", {{"rid", response.at("rid")}});
    if (!body) return "error: " + body.error();
    return base64_decode(Json::parse(*body).at("base64").get<std::string>());
  }

  int port_ = 0;
  config::AppConfig config_ = config::build_app_config();
  HookLoop loop_;
  std::unique_ptr<shell::Application> app_;
  HookWindow* window_ = nullptr;
};

TEST_F(WinHttpTest, AGzipBodyComesBackStillCompressedWithItsHeadersInOrder) {
  const auto response = get(origin() + "/gzip");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->at("status"), 200);
  EXPECT_EQ(response->at("statusText"), "OK");
  EXPECT_EQ(response->at("url"), origin() + "/gzip");
  using Header = std::pair<std::string, std::string>;
  const auto headers = response->at("headers").get<std::vector<Header>>();
  EXPECT_THAT(headers,
              testing::IsSupersetOf({Header{"Content-Type", "application/json"}, Header{"Content-Encoding", "gzip"}}));
  EXPECT_THAT(headers, testing::IsSupersetOf({Header{"X-Trace", "a"}, Header{"X-Trace", "b"}}));
  EXPECT_LT(std::ranges::find(headers, Header{"X-Trace", "a"}), std::ranges::find(headers, Header{"X-Trace", "b"}));
  const std::string body = read_body(*response);
  ASSERT_GE(body.size(), 2U);
  EXPECT_EQ(body.substr(0, 2), "\x1f\x8b");  // as sent: gzip, not decoded

  const auto missing = get(origin() + "/missing");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->at("status"), 404);
  EXPECT_EQ(read_body(*missing), "no such page");
}

TEST_F(WinHttpTest, ThePagesHeadersReachTheServerAndNoEncodingIsAskedFor) {
  const auto response =
      get(origin() + "/headers",
          Json::array({Json::array({"X-Requested-With", "dusklight"}), Json::array({"Accept-Language", "zh-CN"})}));
  ASSERT_TRUE(response) << response.error();
  const auto seen = Json::parse(read_body(*response));
  EXPECT_EQ(seen.value("x-requested-with", ""), "dusklight");
  EXPECT_EQ(seen.value("accept-language", ""), "zh-CN");
  EXPECT_FALSE(seen.contains("accept-encoding")) << seen.dump();
}

TEST_F(WinHttpTest, RedirectsAreFollowedOnlyToUrlsTheScopeAllows) {
  const auto followed = get(origin() + "/redirect?to=" + origin() + "/missing");
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->at("status"), 404);
  EXPECT_EQ(followed->at("url"), origin() + "/missing");

  const auto relative = get(origin() + "/redirect?to=/gzip");
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->at("url"), origin() + "/gzip");

  const std::string refused = "https://127.0.0.1:" + std::to_string(port_) + "/gzip";
  // Refused before any exchange with it. (Counting the server's connections proves nothing here:
  // WinHTTP keeps connections open and uses them again.)
  EXPECT_EQ(get(origin() + "/redirect?to=" + refused),
            std::unexpected("url not allowed on the configured scope: " + refused));
}

TEST_F(WinHttpTest, CancelStopsASlowResponsePromptly) {
  const auto rid = call("http:fetch", {{"method", "GET"}, {"url", origin() + "/slow"}});
  ASSERT_TRUE(rid) << rid.error();
  const auto started = std::chrono::steady_clock::now();
  auto sent = call_async("http:fetch_send", {{"rid", Json::parse(*rid)}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(call("http:fetch_cancel", {{"rid", Json::parse(*rid)}}), Answer("null"));
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(sent.get(), Answer(std::unexpected("request cancelled")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // The transfer itself stops too: no worker is left waiting on the server.
  app_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A second server shows a certificate nobody trusts; nothing listens on port 1.
TEST_F(WinHttpTest, AnUntrustedPeerAndAClosedPortAreErrors) {
  const int untrusted_port = std::atoi(environment(L"DUSKLIGHT_TEST_HTTPS_UNTRUSTED_PORT").c_str());
  ASSERT_NE(untrusted_port, 0);
  const auto untrusted = get("https://localhost:" + std::to_string(untrusted_port) + "/missing");
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error(), HasSubstr("http: "));
  // ERROR_WINHTTP_SECURE_FAILURE on Windows; Wine's TLS layer says ERROR_WINHTTP_SECURE_CHANNEL_ERROR.
  EXPECT_THAT(untrusted.error(), testing::AnyOf(HasSubstr("(12175)"), HasSubstr("(12157)")));

  const auto closed = get("https://localhost:1/");
  ASSERT_FALSE(closed);
  EXPECT_THAT(closed.error(), HasSubstr("(12029)"));  // ERROR_WINHTTP_CANNOT_CONNECT
}

TEST(WinHttp, CaFilesAreRefusedWithAWayOut) {
  const auto config = config::build_app_config();
  HookLoop loop;
  shell::Builder builder;
  builder.facility(shell::http_facility(shell::HttpOptions{.ca_file = {}, .extra_ca_file = "C:\\ca.pem"}));
  const auto built = builder.build(config, loop);
  ASSERT_FALSE(built);
  EXPECT_THAT(built.error(), HasSubstr("trusted root certificates"));
}

}  // namespace
}  // namespace dusklight::windows_tests
