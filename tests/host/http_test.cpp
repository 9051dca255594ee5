// The HTTP client facility through the real bridge on the null platform, against a small HTTPS
// server on 127.0.0.1 (tests/host/fixtures/https_server.py) with a throwaway self-signed certificate.

#include "shell/http.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/theme.hpp"
#include "platform/http_transfer.hpp"
#include "platform/null/null_backend.hpp"

namespace dusklight {
namespace {

using platform::null_backend::NullEventLoop;
using platform::null_backend::NullWindow;
using Answer = std::expected<std::string, std::string>;
using Json = nlohmann::json;
using testing::HasSubstr;

namespace fs = std::filesystem;

constexpr const char* page_url = "dusklight://localhost/index.html";

// What the server sends for /gzip: {"code":"200","location":[{"id":"101010100","name":"北京"}]}, gzipped.
const std::string gzip_body = [] {
  const std::string hex =
      "1f8b0800000000000203ab564ace4f4955b25232323050d251cac94f4e2cc9cccf53b28aae56ca4c018a1b1a40"
      "2048362f3117a4f469cff427bbd628d5c6d60200a42615f03e000000";
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}();

std::string base64_decode(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6U | static_cast<std::uint32_t>(alphabet.find(c));
    if (++count == 4) {
      out += static_cast<char>(bits >> 16U & 0xffU);
      out += static_cast<char>(bits >> 8U & 0xffU);
      out += static_cast<char>(bits & 0xffU);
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

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class HttpTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "dusklight-http-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : {"server", "other"}) {
      const auto d = dir_.string() + "/" + name;
      const std::string command =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
          d + ".key' -out '" + d + ".pem' 2>/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    int out = -1;
    server_ = start_fixture("https_server.py", {cert_file(), (dir_ / "server.key").string()}, out);
    ASSERT_GE(server_, 0);
    // The server prints "port <n>" once it listens.
    const std::string line = read_line(out);
    close(out);
    ASSERT_EQ(std::sscanf(line.c_str(), "port %d", &port_), 1) << "the server did not start: " << line;
  }

  // Starts one of the fixtures' scripts with its standard output on a pipe, whose reading end
  // `out` receives.
  static pid_t start_fixture(const char* name, const std::vector<std::string>& args, int& out) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    const auto script = (fs::path(__FILE__).parent_path() / "fixtures" / name).string();
    std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      dup2(pipe_ends[1], STDOUT_FILENO);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
      execv("/usr/bin/python3", argv.data());
      _exit(127);
    }
    close(pipe_ends[1]);
    out = pipe_ends[0];
    return child;
  }

  // One line of a fixture's output, waiting up to 10 s for it.
  static std::string read_line(int fd) {
    std::string line;
    char c = 0;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    while (!line.ends_with('\n') && poll(&ready, 1, 10'000) == 1 && read(fd, &c, 1) == 1) line += c;
    return line;
  }

  static void TearDownTestSuite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static std::string cert_file() { return (dir_ / "server.pem").string(); }
  static std::string other_cert_file() { return (dir_ / "other.pem").string(); }
  static std::string origin() { return "https://127.0.0.1:" + std::to_string(port_); }

  void SetUp() override { start({.ca_file = {}, .extra_ca_file = cert_file()}); }

  // A fresh application with the facility and an authorizer whose scope is https://127.0.0.1 on
  // any port, as the real one would attach the weather service's.
  void start(shell::HttpOptions options) {
    app_.reset();
    loop_ = std::make_unique<NullEventLoop>();
    shell::Builder builder;
    builder.facility(shell::http_facility(std::move(options)));
    builder.commands({app::set_system_theme_command()});
    auto built = builder.build(config_, *loop_);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    app_->set_authorizer([](std::string_view, shell::CallContext& context) -> std::expected<void, std::string> {
      context.check_url = [](std::string_view url) -> std::expected<void, std::string> {
        if (url.starts_with("https://127.0.0.1:")) return {};
        return std::unexpected("url not allowed on the configured scope: " + std::string(url));
      };
      return {};
    });
    ASSERT_TRUE(app_->create_windows());
    window_ = loop_->windows.at(0);
  }

  // Sends one page call and waits for its answer, which may come from a worker thread.
  std::future<Answer> call_async(const std::string& cmd, const Json& args) {
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    const Json message = {{"cmd", cmd}, {"args", args}};
    window_->hooks().on_message(*window_, message.dump(), page_url,
                                [answer](Answer a) { answer->set_value(std::move(a)); });
    return future;
  }

  Answer call(const std::string& cmd, const Json& args) {
    auto future = call_async(cmd, args);
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::unexpected("no answer");
    return future.get();
  }

  // fetch + fetch_send: the response record, or the error of whichever step failed.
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

  int connections() {
    const auto response = get(origin() + "/connections");
    return response ? std::stoi(read_body(*response)) : -1;
  }

  static inline fs::path dir_;
  static inline pid_t server_ = 0;
  static inline int port_ = 0;

  config::AppConfig config_ = config::build_app_config();
  std::unique_ptr<NullEventLoop> loop_;
  std::unique_ptr<shell::Application> app_;
  NullWindow* window_ = nullptr;
};

TEST_F(HttpTest, AGzipBodyComesBackStillCompressedWithItsHeaders) {
  const auto response = get(origin() + "/gzip");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->at("status"), 200);
  EXPECT_EQ(response->at("statusText"), "OK");
  EXPECT_EQ(response->at("url"), origin() + "/gzip");
  const auto headers = response->at("headers").get<std::vector<std::pair<std::string, std::string>>>();
  using Header = std::pair<std::string, std::string>;
  EXPECT_THAT(headers,
              testing::IsSupersetOf({Header{"Content-Type", "application/json"}, Header{"Content-Encoding", "gzip"},
                                     Header{"Content-Length", std::to_string(gzip_body.size())}}));
  // Repeated headers stay separate, in the order sent.
  EXPECT_THAT(headers, testing::IsSupersetOf({Header{"X-Trace", "a"}, Header{"X-Trace", "b"}}));
  EXPECT_LT(std::ranges::find(headers, Header{"X-Trace", "a"}), std::ranges::find(headers, Header{"X-Trace", "b"}));

  EXPECT_EQ(read_body(*response), gzip_body);
  // A body is read once.
  EXPECT_EQ(call("http:fetch_read_body", {{"rid", response->at("rid")}}),
            Answer(std::unexpected("http: no request " + response->at("rid").dump())));
}

TEST_F(HttpTest, AnErrorStatusComesBackAsIsWithItsBody) {
  const auto response = get(origin() + "/missing");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->at("status"), 404);
  EXPECT_EQ(response->at("statusText"), "Not Found");
  EXPECT_EQ(read_body(*response), "no such page");
}

TEST_F(HttpTest, ThePagesHeadersReachTheServerAndNoEncodingIsAskedFor) {
  const auto response =
      get(origin() + "/headers",
          Json::array({Json::array({"X-Requested-With", "dusklight"}), Json::array({"Accept-Language", "zh-CN"})}));
  ASSERT_TRUE(response) << response.error();
  const auto seen = Json::parse(read_body(*response));
  EXPECT_EQ(seen.value("x-requested-with", ""), "dusklight");
  EXPECT_EQ(seen.value("accept-language", ""), "zh-CN");
  EXPECT_FALSE(seen.contains("accept-encoding")) << seen.dump();
}

// A request's framing and its way are the transport's: a page that names another host, a length
// or an encoding of a body that is not there, or a proxy's or forwarder's header is refused before
// any connection, whatever the case of the name.
TEST_F(HttpTest, HeadersThatFrameOrRouteTheRequestAreRefused) {
  const auto before = connections();
  for (const char* name : {"Host", "host", "Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive", "Upgrade",
                           "TE", "Trailer", "Expect", "Proxy-Authorization", "proxy-connection", "Forwarded",
                           "X-Forwarded-Host", "Via", "X-HTTP-Method-Override"}) {
    const auto refused =
        get(origin() + "/headers",
            Json::array({Json::array({"Accept-Language", "en"}), Json::array({name, "other.example"})}));
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(),
              "http:fetch: header " + std::string(name) + " is the transport's to set, not the page's");
  }
  EXPECT_EQ(connections(), before + 1);  // only the count itself
  // Names that merely start alike are the page's.
  const auto allowed = get(origin() + "/headers",
                           Json::array({Json::array({"Hostname-Hint", "a"}), Json::array({"X-Proxy-Note", "b"})}));
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(Json::parse(read_body(*allowed)).value("hostname-hint", ""), "a");
}

TEST_F(HttpTest, RedirectsAreFollowedOnlyToUrlsTheScopeAllows) {
  const auto followed = get(origin() + "/redirect?to=" + origin() + "/missing");
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->at("status"), 404);
  EXPECT_EQ(followed->at("url"), origin() + "/missing");

  const auto relative = get(origin() + "/redirect?to=/gzip");
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->at("url"), origin() + "/gzip");

  const std::string refused = "https://localhost:" + std::to_string(port_) + "/gzip";
  const int before = connections();
  EXPECT_EQ(get(origin() + "/redirect?to=" + refused),
            std::unexpected("url not allowed on the configured scope: " + refused));
  EXPECT_EQ(connections(), before + 2);  // the redirect and the count itself, nothing to localhost
}

TEST_F(HttpTest, CancelStopsASlowResponsePromptly) {
  const auto rid = call("http:fetch", {{"method", "GET"}, {"url", origin() + "/slow"}});
  ASSERT_TRUE(rid) << rid.error();
  const auto started = std::chrono::steady_clock::now();
  auto sent = call_async("http:fetch_send", {{"rid", Json::parse(*rid)}});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(call("http:fetch_cancel", {{"rid", Json::parse(*rid)}}), Answer("null"));
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(sent.get(), Answer(std::unexpected("request cancelled")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(call("http:fetch_cancel", {{"rid", Json::parse(*rid)}}),
            Answer(std::unexpected("http: no request " + *rid)));
  // The transfer itself stops too: no worker is left waiting on the server, so the runtime ends at once.
  app_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// Requests to a server that answers after 5 s, more of them than the pool has workers: a colour
// switch asked meanwhile does not wait for any of them.
TEST_F(HttpTest, ASwitchDoesNotWaitForHangingRequests) {
  std::vector<std::future<Answer>> hanging;
  std::vector<Json> rids;
  for (unsigned i = 0; i <= app_->runtime().worker_count(); ++i) {
    const auto rid = call("http:fetch", {{"method", "GET"}, {"url", origin() + "/slow"}});
    ASSERT_TRUE(rid) << rid.error();
    rids.push_back(Json::parse(*rid));
    hanging.push_back(call_async("http:fetch_send", {{"rid", rids.back()}}));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("set_system_theme", {{"isLight", false}}), Answer("null"));
  // Far less than the server's 5 s, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  // Their answers are not what is tested: cancelled, they need not be waited out.
  for (const Json& rid : rids) call("http:fetch_cancel", {{"rid", rid}});
  for (auto& request : hanging) request.wait();
}

TEST_F(HttpTest, ARefusedUrlGetsTheScopeMessageAndNoConnection) {
  const int before = connections();
  for (const std::string& url : {"https://localhost:" + std::to_string(port_) + "/gzip",
                                 "http://127.0.0.1:" + std::to_string(port_) + "/gzip", std::string("not a url")}) {
    EXPECT_EQ(call("http:fetch", {{"method", "GET"}, {"url", url}}),
              Answer(std::unexpected("url not allowed on the configured scope: " + url)));
  }
  // A caller whose grant carries no scope may reach no URL at all.
  app_->set_authorizer([](std::string_view, shell::CallContext&) -> std::expected<void, std::string> { return {}; });
  EXPECT_EQ(call("http:fetch", {{"method", "GET"}, {"url", origin() + "/gzip"}}),
            Answer(std::unexpected("url not allowed on the configured scope: " + origin() + "/gzip")));
  start({.ca_file = {}, .extra_ca_file = cert_file()});
  EXPECT_EQ(connections(), before + 1);  // only the count itself
}

TEST_F(HttpTest, BadArgumentsAndUnknownRequestsAreErrors) {
  const std::string url = origin() + "/gzip";
  const std::pair<Json, std::string> fetches[] = {
      {{{"method", "GET"}}, "http:fetch: url must be a string"},
      {{{"method", "GET"}, {"url", 7}}, "http:fetch: url must be a string"},
      {{{"method", "POST"}, {"url", url}}, "http:fetch: method POST is not supported (only GET)"},
      {{{"method", true}, {"url", url}}, "http:fetch: method must be a string"},
      {{{"url", url}, {"headers", Json::array({Json::array({"X-A"})})}},
       "http:fetch: headers must be a list of [name, value] string pairs"},
      {{{"url", url}, {"headers", Json::array({Json::array({"X-A", 1})})}},
       "http:fetch: headers must be a list of [name, value] string pairs"},
      {{{"url", url}, {"headers", Json::array({Json::array({"X A", "b"})})}},
       "http:fetch: invalid header name \"X A\""},
      {{{"url", url}, {"headers", Json::array({Json::array({"X-A", "b\r\nX-Injected: 1"})})}},
       "http:fetch: invalid value for header X-A"},
      {{{"url", url}, {"body", "q=1"}}, "http:fetch: a GET request has no body"},
      {{{"url", url}, {"body", 1}}, "http:fetch: body must be a string or null"},
      {{{"url", url}, {"connectTimeout", "10"}}, "http:fetch: connectTimeout must be a number of milliseconds"},
      {{{"url", url}, {"connectTimeout", -1}}, "http:fetch: connectTimeout must be a number of milliseconds"},
  };
  for (const auto& [args, error] : fetches) EXPECT_EQ(call("http:fetch", args), Answer(std::unexpected(error))) << args;

  for (const char* operation : {"http:fetch_send", "http:fetch_read_body", "http:fetch_cancel"}) {
    EXPECT_EQ(call(operation, {{"rid", 999999}}), Answer(std::unexpected("http: no request 999999"))) << operation;
    EXPECT_THAT(call(operation, {{"rid", "1"}}).error(), HasSubstr("rid must be a request id")) << operation;
  }

  // Requests never sent do not pile up: beyond 32 the oldest is dropped.
  const auto first = call("http:fetch", {{"url", url}, {"body", nullptr}, {"connectTimeout", 2000}});
  ASSERT_TRUE(first) << first.error();
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(call("http:fetch", {{"url", url}}));
  EXPECT_EQ(call("http:fetch_send", {{"rid", Json::parse(*first)}}),
            Answer(std::unexpected("http: no request " + *first)));
}

// The transport's limits, each with the words the page gets.
TEST_F(HttpTest, TheLimitsHoldWithTheirOwnErrors) {
  // A server that takes the connection but never answers the TLS handshake: connecting times out.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const auto send = [&](const std::string& url, int connect_ms) {
    const auto rid = call("http:fetch", {{"url", url}, {"connectTimeout", connect_ms}});
    return rid ? call("http:fetch_send", {{"rid", Json::parse(*rid)}}) : rid;
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(send("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", 300),
            Answer(std::unexpected("http: could not connect within 300 ms")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  close(silent);
  // Once connected, a slow answer is no slow connection.
  const auto slow = send(origin() + "/slow?ms=800", 300);
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(Json::parse(*slow).at("status"), 200);

  EXPECT_EQ(get(origin() + "/loop"), std::unexpected("http: too many redirects (more than 5)"));
  const auto largest = get(origin() + "/large?bytes=" + std::to_string(shell::http_max_body_bytes));
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(read_body(*largest).size(), shell::http_max_body_bytes);
  EXPECT_EQ(get(origin() + "/large?bytes=" + std::to_string(shell::http_max_body_bytes + 1)),
            std::unexpected("http: the response body is larger than 16 MiB"));
}

// The transport on its own, with a total time-out short enough to wait for.
TEST_F(HttpTest, TheTransportEndsAnExchangeAtItsTotalTimeOutAndACancelledOneBeforeItStarts) {
  using namespace std::chrono_literals;
  const auto transport = platform::http_transport({.ca_file = {}, .extra_ca_file = cert_file()},
                                                  {.total_timeout = 500ms, .max_redirects = 5, .max_body_bytes = 1024});
  ASSERT_TRUE(transport) << transport.error();
  const auto allow = [](std::string_view) -> std::expected<void, std::string> { return {}; };
  const platform::HttpRequest slow{.url = origin() + "/slow?ms=3000", .headers = {}, .connect_timeout = 10s};

  const auto timed = (*transport)->transfer();
  ASSERT_TRUE(timed) << timed.error();
  const auto started = std::chrono::steady_clock::now();
  const auto result = (*timed)->perform(slow, allow);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "http: the request timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  const auto cancelled = (*transport)->transfer();
  ASSERT_TRUE(cancelled) << cancelled.error();
  (*cancelled)->cancel();
  const int before = connections();
  const auto never = (*cancelled)->perform(slow, allow);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "request cancelled");
  EXPECT_EQ(connections(), before + 1);  // only the count itself
}

TEST_F(HttpTest, AnEmptyHeaderValueIsSentAsSuch) {
  const auto response = get(origin() + "/headers", Json::array({Json::array({"X-Empty", ""})}));
  ASSERT_TRUE(response) << response.error();
  const auto seen = Json::parse(read_body(*response));
  ASSERT_TRUE(seen.contains("x-empty")) << seen.dump();
  EXPECT_EQ(seen.at("x-empty"), "");
}

TEST_F(HttpTest, TransportFailuresNameTheirCause) {
  EXPECT_THAT(get("https://127.0.0.1:" + std::to_string(closed_port()) + "/").error(),
              HasSubstr("Couldn't connect to server"));
}

// The system bundle and the extra CA file are both trusted; without the extra file the server's
// self-signed certificate is not.
TEST_F(HttpTest, PeersAreVerifiedAgainstTheSystemBundleAndTheExtraCa) {
  struct Case {
    std::string ca_file, extra_ca_file;
    bool trusted;
  };
  const Case cases[] = {
      {cert_file(), other_cert_file(), true},
      {other_cert_file(), cert_file(), true},
      {other_cert_file(), "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    start({.ca_file = c.ca_file, .extra_ca_file = c.extra_ca_file});
    const auto response = get(origin() + "/missing");
    if (c.trusted) {
      EXPECT_TRUE(response) << c.ca_file << " + " << c.extra_ca_file << ": " << response.error();
    } else {
      ASSERT_FALSE(response) << c.ca_file << " + " << c.extra_ca_file;
      EXPECT_THAT(response.error(), HasSubstr("certificate")) << c.ca_file << " + " << c.extra_ca_file;
    }
  }
}

// The proxy is the desktop's: the transport asks GLib's default proxy resolver, which reads the
// session's settings or, with no desktop that has its own, the proxy variables of the environment,
// as here. (Set while no request is under way: the resolver reads the environment on each request.)
TEST_F(HttpTest, RequestsGoThroughTheDesktopsProxy) {
  int out = -1;
  const pid_t proxy = start_fixture("http_proxy.py", {}, out);
  ASSERT_GE(proxy, 0);
  int proxy_port = 0;
  const std::string started = read_line(out);
  ASSERT_EQ(std::sscanf(started.c_str(), "port %d", &proxy_port), 1) << "the proxy did not start: " << started;

  const char* kept = std::getenv("no_proxy");
  const std::string no_proxy = kept != nullptr ? kept : "";
  unsetenv("no_proxy");
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy_port)).c_str(), 1);
  const auto response = get(origin() + "/missing");
  unsetenv("https_proxy");
  if (kept != nullptr) setenv("no_proxy", no_proxy.c_str(), 1);

  const std::string tunnel = read_line(out);
  close(out);
  kill(proxy, SIGTERM);
  waitpid(proxy, nullptr, 0);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->at("status"), 404);
  EXPECT_EQ(read_body(*response), "no such page");
  EXPECT_EQ(tunnel, "CONNECT 127.0.0.1:" + std::to_string(port_) + "\n");
}

TEST(Http, AMissingExtraCaFileStopsTheFacility) {
  const auto config = config::build_app_config();
  NullEventLoop loop;
  shell::Builder builder;
  builder.facility(shell::http_facility({.ca_file = {}, .extra_ca_file = "/nonexistent/ca.pem"}));
  const auto built = builder.build(config, loop);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "facility http: extra CA file: cannot read /nonexistent/ca.pem: No such file or directory");
}

TEST(Http, Base64IsTheStandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(shell::base64_encode(bytes), text);
}

}  // namespace
}  // namespace dusklight
