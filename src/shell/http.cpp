#include "shell/http.hpp"

#ifdef _WIN32
// windows.h comes before winhttp.h, which builds on it.
#include <windows.h>

#include <winhttp.h>
#else
#include <curl/curl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "shell/facilities.hpp"
#include "shell/logging.hpp"

// A PEM bundle trusted besides the system's, for test builds; set by the build.
#ifndef DUSKLIGHT_EXTRA_CA_FILE
#define DUSKLIGHT_EXTRA_CA_FILE ""
#endif

namespace dusklight::shell {

namespace {

constexpr std::string_view log_target = "dusklight::shell::http";
constexpr const char* cancelled_message = "request cancelled";

using Json = nlohmann::json;
using Header = std::pair<std::string, std::string>;
using UrlCheck = std::function<std::expected<void, std::string>(std::string_view url)>;

struct Request {
  std::string url;
  std::vector<Header> headers;
  std::chrono::milliseconds connect_timeout = http_connect_timeout;
};

struct Response {
  long status = 0;
  std::string status_text;
  std::string url;
  std::vector<Header> headers;
  std::string body;
};

#ifndef _WIN32
// How server certificates are verified: against a bundle file (empty: libcurl's default), or
// against a bundle held in memory when an extra CA file is added to the system's.
struct Trust {
  std::string ca_file;
  std::string bundle;
};

struct EasyCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

std::expected<void, std::string> init_curl() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return std::unexpected(std::string("cannot start libcurl: ") + curl_easy_strerror(code));
  return {};
}

std::expected<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

std::string default_ca_file() {
  const EasyHandle easy(curl_easy_init());
  char* path = nullptr;
  if (!easy || curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &path) != CURLE_OK || path == nullptr) return {};
  return path;
}

// CURLOPT_CAINFO would replace the system bundle, so an extra CA goes into an in-memory copy of
// the system bundle instead. The system's hashed CA folder (CURLOPT_CAPATH) stays in use as well.
std::expected<Trust, std::string> make_trust(const HttpOptions& options) {
  if (options.extra_ca_file.empty()) return Trust{.ca_file = options.ca_file, .bundle = {}};
  auto extra = read_file(options.extra_ca_file);
  if (!extra) return std::unexpected("extra CA file: " + extra.error());
  const std::string system_file = options.ca_file.empty() ? default_ca_file() : options.ca_file;
  std::string bundle;
  if (!system_file.empty()) {
    if (auto system = read_file(system_file)) {
      bundle = std::move(*system);
    } else {
      log_warn(log_target, "system CA bundle left out: " + system.error());
    }
  }
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += *extra;
  return Trust{.ca_file = {}, .bundle = std::move(bundle)};
}

#endif

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

#ifdef _WIN32
#include "platform/windows/winhttp_transfer.inc"
#else
// One request run to its end on the calling thread, through its own multi handle so that a cancel
// from another thread wakes the wait at once.
class Transfer {
 public:
  static std::expected<std::shared_ptr<Transfer>, std::string> create() {
    auto transfer = std::make_shared<Transfer>();
    transfer->easy_.reset(curl_easy_init());
    transfer->multi_.reset(curl_multi_init());
    if (!transfer->easy_ || !transfer->multi_) return std::unexpected("http: cannot create a transfer");
    return transfer;
  }

  // Follows up to http_max_redirects redirects, each only after `check` allows its target.
  std::expected<Response, std::string> perform(const Request& request, const Trust& trust, const UrlCheck& check) {
    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
      // "Name;" is libcurl's way of sending a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
      if (appended == nullptr) return std::unexpected("http: out of memory");
      if (!headers) headers.reset(appended);
    }

    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trust.bundle.empty()) {
      curl_blob blob{const_cast<char*>(trust.bundle.data()), trust.bundle.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    } else if (!trust.ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, trust.ca_file.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

    const auto deadline = std::chrono::steady_clock::now() + http_total_timeout;
    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected("http: the request timed out");
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      response_ = Response{};
      too_large_ = false;
      error_[0] = '\0';

      if (auto ran = run(); !ran) return std::unexpected(ran.error());

      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response_.status);
      char* effective = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
      response_.url = effective != nullptr ? effective : url;

      char* location = nullptr;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
      const long status = response_.status;
      const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      if (!redirect || location == nullptr) return std::move(response_);
      if (redirects == http_max_redirects) {
        return std::unexpected("http: too many redirects (more than " + std::to_string(http_max_redirects) + ")");
      }
      std::string target = location;
      if (!check) return std::unexpected("url not allowed on the configured scope: " + excerpt(target));
      if (auto allowed = check(target); !allowed) return std::unexpected(allowed.error());
      url = std::move(target);
    }
  }

  // Callable from any thread: the transfer stops at its next wake-up, which this forces.
  void cancel() noexcept {
    cancelled_ = true;
    curl_multi_wakeup(multi_.get());
  }

 private:
  std::expected<void, std::string> run() {
    if (cancelled_) return std::unexpected(cancelled_message);
    if (const CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get()); added != CURLM_OK) {
      return std::unexpected(std::string("http: ") + curl_multi_strerror(added));
    }
    std::expected<void, std::string> outcome;
    for (;;) {
      if (cancelled_) {
        outcome = std::unexpected(cancelled_message);
        break;
      }
      int running = 0;
      CURLMcode code = curl_multi_perform(multi_.get(), &running);
      if (code == CURLM_OK && running == 0) {
        int queued = 0;
        CURLcode result = CURLE_OK;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        if (cancelled_) {
          outcome = std::unexpected(cancelled_message);
        } else if (too_large_) {
          outcome = std::unexpected("http: the response body is larger than " +
                                    std::to_string(http_max_body_bytes >> 20U) + " MiB");
        } else if (result != CURLE_OK) {
          outcome = std::unexpected(error_[0] != '\0' ? std::string(error_) : curl_easy_strerror(result));
        }
        break;
      }
      if (code == CURLM_OK) code = curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
      if (code != CURLM_OK) {
        outcome = std::unexpected(std::string("http: ") + curl_multi_strerror(code));
        break;
      }
    }
    curl_multi_remove_handle(multi_.get(), easy_.get());
    return outcome;
  }

  // Each response line as it arrives. A status line starts a new response (an interim 1xx or a
  // proxy's answer came before), so the headers gathered so far are dropped.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    try {
      std::string_view line(data, length);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      if (line.starts_with("HTTP/")) {
        self->response_.headers.clear();
        self->response_.status_text.clear();
        const auto code = line.find(' ');
        const auto reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
        if (reason != std::string_view::npos) self->response_.status_text = trim(line.substr(reason + 1));
      } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // An obsolete folded line continues the previous header's value.
        if (!self->response_.headers.empty()) {
          auto& value = self->response_.headers.back().second;
          value += ' ';
          value += trim(line);
        }
      } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        self->response_.headers.emplace_back(std::string(line.substr(0, colon)),
                                             std::string(trim(line.substr(colon + 1))));
      }
    } catch (...) {
      return 0;
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (self->response_.body.size() + length > http_max_body_bytes) {
      self->too_large_ = true;
      return 0;
    }
    try {
      self->response_.body.append(data, length);
    } catch (...) {
      return 0;
    }
    return length;
  }

  EasyHandle easy_;
  MultiHandle multi_;
  std::atomic<bool> cancelled_{false};
  Response response_;
  bool too_large_ = false;
  char error_[CURL_ERROR_SIZE] = {};
};
#endif

// A request being sent: its transfer and the answer the page waits for. Whoever takes the reply
// first (the worker when it ends, or a cancel) answers; the other finds it gone.
struct InFlight {
  std::shared_ptr<Transfer> transfer;
  std::mutex mutex;
  platform::Reply reply;

  platform::Reply take() {
    const std::lock_guard lock(mutex);
    return std::exchange(reply, nullptr);
  }

  void cancel() {
    transfer->cancel();
    if (auto answer = take()) answer(std::unexpected(cancelled_message));
  }
};

struct Entry {
  enum class Kind { request, in_flight, body };
  Kind kind = Kind::request;
  Request request;
  UrlCheck check_url;
  std::shared_ptr<InFlight> in_flight;
  std::string body;
};

std::expected<std::uint64_t, std::string> request_id(std::string_view operation, const Json& args) {
  const auto rid = args.find("rid");
  if (rid == args.end() || !rid->is_number_unsigned()) {
    return std::unexpected("http:" + std::string(operation) + ": rid must be a request id (a non-negative integer)");
  }
  return rid->get<std::uint64_t>();
}

std::string no_request(std::uint64_t rid) { return "http: no request " + std::to_string(rid); }

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

bool valid_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Reads the page's request. The URL goes through the caller's scope before anything else is looked at.
std::expected<Request, std::string> read_request(const CallContext& context, const Json& args) {
  const auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return std::unexpected("http:fetch: url must be a string");
  Request request{.url = url->get<std::string>(), .headers = {}};
  if (!context.check_url) return std::unexpected("url not allowed on the configured scope: " + excerpt(request.url));
  if (auto allowed = context.check_url(request.url); !allowed) return std::unexpected(allowed.error());

  if (const auto method = args.find("method"); method != args.end()) {
    if (!method->is_string()) return std::unexpected("http:fetch: method must be a string");
    std::string name = method->get<std::string>();
    std::ranges::transform(name, name.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    if (name != "GET")
      return std::unexpected("http:fetch: method " + excerpt(method->get<std::string>()) +
                             " is not supported (only GET)");
  }

  if (const auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
    const char* shape = "http:fetch: headers must be a list of [name, value] string pairs";
    if (!headers->is_array()) return std::unexpected(shape);
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return std::unexpected(shape);
      }
      auto name = pair[0].get<std::string>();
      auto value = pair[1].get<std::string>();
      if (!valid_header_name(name)) return std::unexpected("http:fetch: invalid header name \"" + excerpt(name) + "\"");
      if (!valid_header_value(value)) return std::unexpected("http:fetch: invalid value for header " + excerpt(name));
      request.headers.emplace_back(std::move(name), std::move(value));
    }
  }

  if (const auto body = args.find("body"); body != args.end() && !body->is_null()) {
    if (!body->is_string()) return std::unexpected("http:fetch: body must be a string or null");
    if (!body->get_ref<const std::string&>().empty()) return std::unexpected("http:fetch: a GET request has no body");
  }

  if (const auto timeout = args.find("connectTimeout"); timeout != args.end() && !timeout->is_null()) {
    if (!timeout->is_number() || !std::isfinite(timeout->get<double>()) || timeout->get<double>() < 0) {
      return std::unexpected("http:fetch: connectTimeout must be a number of milliseconds");
    }
    const auto ms = static_cast<std::int64_t>(std::ceil(timeout->get<double>()));
    if (ms > 0) request.connect_timeout = std::min(std::chrono::milliseconds(ms), http_total_timeout);
  }
  return request;
}

// The page's requests and unread bodies. Shared with the workers that send them, so it stays alive
// until the last one ends.
class Client : public std::enable_shared_from_this<Client> {
 public:
  explicit Client(Trust trust) : trust_(std::move(trust)) {}

  std::expected<std::uint64_t, std::string> fetch(const CallContext& context, const Json& args) {
    auto request = read_request(context, args);
    if (!request) return std::unexpected(request.error());
    std::vector<std::shared_ptr<InFlight>> dropped;
    std::uint64_t rid = 0;
    {
      const std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected("http: the client has stopped");
      rid = insert({.kind = Entry::Kind::request,
                    .request = std::move(*request),
                    .check_url = context.check_url,
                    .in_flight = nullptr,
                    .body = {}},
                   dropped);
    }
    for (auto& in_flight : dropped) in_flight->cancel();
    return rid;
  }

  void send(AsyncRuntime& runtime, const Json& args, platform::Reply reply) {
    const auto rid = request_id("fetch_send", args);
    if (!rid) return reply(std::unexpected(rid.error()));
    auto transfer = Transfer::create();
    if (!transfer) return reply(std::unexpected(transfer.error()));
    auto in_flight = std::make_shared<InFlight>();
    in_flight->transfer = std::move(*transfer);
    in_flight->reply = std::move(reply);
    Request request;
    UrlCheck check;
    {
      const std::lock_guard lock(mutex_);
      const auto it = entries_.find(*rid);
      if (it == entries_.end() || it->second.kind == Entry::Kind::body) {
        return in_flight->take()(std::unexpected(no_request(*rid)));
      }
      if (it->second.kind == Entry::Kind::in_flight) {
        return in_flight->take()(std::unexpected("http: request " + std::to_string(*rid) + " is already sent"));
      }
      it->second.kind = Entry::Kind::in_flight;
      it->second.in_flight = in_flight;
      request = it->second.request;
      check = it->second.check_url;
    }
    runtime.spawn(
        [self = shared_from_this(), id = *rid, in_flight, request = std::move(request), check = std::move(check)] {
          std::expected<Response, std::string> result;
          try {
            result = in_flight->transfer->perform(request, self->trust_, check);
          } catch (const std::exception& e) {
            result = std::unexpected(std::string("http: ") + e.what());
          }
          self->finish(id, in_flight, std::move(result));
        });
  }

  std::expected<Json, std::string> read_body(const Json& args) {
    const auto rid = request_id("fetch_read_body", args);
    if (!rid) return std::unexpected(rid.error());
    std::string body;
    {
      const std::lock_guard lock(mutex_);
      const auto it = entries_.find(*rid);
      if (it == entries_.end()) return std::unexpected(no_request(*rid));
      if (it->second.kind != Entry::Kind::body) {
        return std::unexpected("http: request " + std::to_string(*rid) + " is not a response body");
      }
      body = std::move(it->second.body);
      entries_.erase(it);
    }
    return Json{{"base64", base64_encode(body)}};
  }

  std::expected<void, std::string> cancel(const Json& args) {
    const auto rid = request_id("fetch_cancel", args);
    if (!rid) return std::unexpected(rid.error());
    std::shared_ptr<InFlight> in_flight;
    {
      const std::lock_guard lock(mutex_);
      const auto it = entries_.find(*rid);
      if (it == entries_.end()) return std::unexpected(no_request(*rid));
      in_flight = std::move(it->second.in_flight);
      entries_.erase(it);
    }
    if (in_flight) in_flight->cancel();
    return {};
  }

  // Cancels what is in flight, answering each pending send, and takes no more requests.
  void stop() {
    std::map<std::uint64_t, Entry> entries;
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      entries.swap(entries_);
    }
    for (auto& [rid, entry] : entries) {
      if (entry.in_flight) entry.in_flight->cancel();
    }
  }

 private:
  // Adds an entry under a new id; drops the oldest beyond the bound. Called with the lock held;
  // the dropped in-flight requests are for the caller to cancel once it lets go of the lock.
  std::uint64_t insert(Entry entry, std::vector<std::shared_ptr<InFlight>>& dropped) {
    const std::uint64_t rid = next_id_++;
    entries_.emplace(rid, std::move(entry));
    while (entries_.size() > http_max_entries) {
      auto oldest = entries_.begin();
      if (oldest->second.in_flight) dropped.push_back(std::move(oldest->second.in_flight));
      entries_.erase(oldest);
    }
    return rid;
  }

  void finish(std::uint64_t rid, const std::shared_ptr<InFlight>& in_flight,
              std::expected<Response, std::string> result) {
    std::vector<std::shared_ptr<InFlight>> dropped;
    std::uint64_t body_id = 0;
    bool current = false;
    {
      const std::lock_guard lock(mutex_);
      const auto it = entries_.find(rid);
      current = it != entries_.end() && it->second.in_flight == in_flight;
      if (current) {
        entries_.erase(it);
        if (result) {
          body_id = insert({.kind = Entry::Kind::body,
                            .request = {},
                            .check_url = nullptr,
                            .in_flight = nullptr,
                            .body = std::move(result->body)},
                           dropped);
        }
      }
    }
    for (auto& other : dropped) other->cancel();

    auto reply = in_flight->take();
    if (!reply) return;  // cancelled: already answered
    if (!current) return reply(std::unexpected(cancelled_message));
    if (!result) {
      log_warn(log_target, request_failed(rid, result.error()));
      return reply(std::unexpected(result.error()));
    }
    try {
      Json headers = Json::array();
      for (const auto& [name, value] : result->headers) headers.push_back({name, value});
      reply(json_text({{"status", result->status},
                       {"statusText", result->status_text},
                       {"url", result->url},
                       {"headers", std::move(headers)},
                       {"rid", body_id}}));
    } catch (const std::exception& e) {
      reply(std::unexpected(std::string("http: ") + e.what()));
    }
  }

  static std::string request_failed(std::uint64_t rid, const std::string& error) {
    return "request " + std::to_string(rid) + " failed: " + error;
  }

  const Trust trust_;
  std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
};

// Held by the registered operations: when they go away with the application, whatever is still in
// flight is cancelled, so no worker keeps the runtime waiting on a slow server.
struct ClientHandle {
  explicit ClientHandle(std::shared_ptr<Client> c) : client(std::move(c)) {}
  ~ClientHandle() { client->stop(); }
  ClientHandle(const ClientHandle&) = delete;
  ClientHandle& operator=(const ClientHandle&) = delete;
  std::shared_ptr<Client> client;
};

// Runs an operation's body, turning anything it throws into the page's error.
template <class Body>
void guarded(std::string_view operation, const platform::Reply& reply, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    reply(std::unexpected("http:" + std::string(operation) + ": " + e.what()));
  }
}

void add_http_operations(Application& app, const std::shared_ptr<ClientHandle>& handle) {
  app.add_operation("http:fetch", [handle](Application&, platform::Window&, const CallContext& context,
                                           const Json& args, const platform::Reply& reply) {
    guarded("fetch", reply, [&] {
      auto rid = handle->client->fetch(context, args);
      reply(rid ? std::expected<std::string, std::string>(std::to_string(*rid)) : std::unexpected(rid.error()));
    });
  });
  app.add_operation("http:fetch_send", [handle](Application& a, platform::Window&, const CallContext&, const Json& args,
                                                const platform::Reply& reply) {
    guarded("fetch_send", reply, [&] { handle->client->send(a.runtime(), args, reply); });
  });
  app.add_operation("http:fetch_read_body", [handle](Application&, platform::Window&, const CallContext&,
                                                     const Json& args, const platform::Reply& reply) {
    guarded("fetch_read_body", reply, [&] {
      auto body = handle->client->read_body(args);
      reply(body ? std::expected<std::string, std::string>(json_text(*body)) : std::unexpected(body.error()));
    });
  });
  app.add_operation("http:fetch_cancel", [handle](Application&, platform::Window&, const CallContext&, const Json& args,
                                                  const platform::Reply& reply) {
    guarded("fetch_cancel", reply, [&] {
      auto cancelled = handle->client->cancel(args);
      reply(cancelled ? std::expected<std::string, std::string>("null") : std::unexpected(cancelled.error()));
    });
  });
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16U |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8U |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[n >> 18U & 63U];
    out += alphabet[n >> 12U & 63U];
    out += alphabet[n >> 6U & 63U];
    out += alphabet[n & 63U];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16U;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8U;
    out += alphabet[n >> 18U & 63U];
    out += alphabet[n >> 12U & 63U];
    out += rest == 2 ? alphabet[n >> 6U & 63U] : '=';
    out += '=';
  }
  return out;
}

Facility http_facility(HttpOptions options) {
  return {"http", [options = std::move(options)](Application& app) -> std::expected<void, std::string> {
#ifndef _WIN32
            if (auto started = init_curl(); !started) return started;
#endif
            auto trust = make_trust(options);
            if (!trust) return std::unexpected(trust.error());
            add_http_operations(app, std::make_shared<ClientHandle>(std::make_shared<Client>(std::move(*trust))));
            return {};
          }};
}

Facility http_facility() { return http_facility(HttpOptions{.ca_file = {}, .extra_ca_file = DUSKLIGHT_EXTRA_CA_FILE}); }

}  // namespace dusklight::shell
