#include "shell/http.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/http_transfer.hpp"
#include "shell/facilities.hpp"
#include "shell/logging.hpp"

// A PEM bundle trusted besides the system's, for test builds; set by the build.
#ifndef DUSKLIGHT_EXTRA_CA_FILE
#define DUSKLIGHT_EXTRA_CA_FILE ""
#endif

namespace dusklight::shell {

namespace {

constexpr std::string_view log_target = "dusklight::shell::http";

using Json = nlohmann::json;
using platform::HttpRequest;
using platform::HttpResponse;
using UrlCheck = std::function<std::expected<void, std::string>(std::string_view url)>;

// A request being sent: its transfer and the answer the page waits for. Whoever takes the reply
// first (the worker when it ends, or a cancel) answers; the other finds it gone.
struct InFlight {
  std::shared_ptr<platform::HttpTransfer> transfer;
  std::mutex mutex;
  platform::Reply reply;

  platform::Reply take() {
    const std::lock_guard lock(mutex);
    return std::exchange(reply, nullptr);
  }

  void cancel() {
    transfer->cancel();
    if (auto answer = take()) answer(std::unexpected(std::string(platform::http_cancelled_message)));
  }
};

struct Entry {
  enum class Kind { request, in_flight, body };
  Kind kind = Kind::request;
  HttpRequest request;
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

// A redirect target goes through the same scope as the request: none at all allows nothing.
platform::RedirectCheck redirect_check(UrlCheck check) {
  return [check = std::move(check)](std::string_view url) -> std::expected<void, std::string> {
    if (!check) return std::unexpected("url not allowed on the configured scope: " + excerpt(url));
    return check(url);
  };
}

std::string no_request(std::uint64_t rid) { return "http: no request " + std::to_string(rid); }

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

// Headers that frame the message or choose where it goes belong to the transport: a page's
// `Host` would send the request to another site on the same servers than its URL names (past the
// URL's scope), a length or an encoding of a body that is not there would desynchronise the
// connection, and a proxy's or forwarder's header would steer whatever sits in between.
bool is_transport_header(std::string_view name) {
  static constexpr std::string_view refused[] = {
      "host",
      "content-length",
      "transfer-encoding",
      "connection",
      "keep-alive",
      "upgrade",
      "te",
      "trailer",
      "expect",
      "via",
      "max-forwards",
      "forwarded",
      "x-http-method",
      "x-http-method-override",
      "x-method-override",
      "x-original-url",
      "x-rewrite-url",
  };
  static constexpr std::string_view refused_prefixes[] = {"proxy-", "x-forwarded-"};
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return std::ranges::find(refused, std::string_view(lower)) != std::end(refused) ||
         std::ranges::any_of(refused_prefixes, [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

bool valid_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Reads the page's request. The URL goes through the caller's scope before anything else is looked at.
std::expected<HttpRequest, std::string> read_request(const CallContext& context, const Json& args) {
  const auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return std::unexpected("http:fetch: url must be a string");
  HttpRequest request{.url = url->get<std::string>(), .headers = {}, .connect_timeout = http_connect_timeout};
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
      if (is_transport_header(name)) {
        return std::unexpected("http:fetch: header " + excerpt(name) + " is the transport's to set, not the page's");
      }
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
  explicit Client(std::shared_ptr<const platform::HttpTransport> transport) : transport_(std::move(transport)) {}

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
    auto transfer = transport_->transfer();
    if (!transfer) return reply(std::unexpected(transfer.error()));
    auto in_flight = std::make_shared<InFlight>();
    in_flight->transfer = std::move(*transfer);
    in_flight->reply = std::move(reply);
    HttpRequest request;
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
          std::expected<HttpResponse, std::string> result;
          try {
            result = in_flight->transfer->perform(request, redirect_check(check));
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
              std::expected<HttpResponse, std::string> result) {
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
    if (!current) return reply(std::unexpected(std::string(platform::http_cancelled_message)));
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

  const std::shared_ptr<const platform::HttpTransport> transport_;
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
            auto transport = platform::http_transport(options, {.total_timeout = http_total_timeout,
                                                                .max_redirects = http_max_redirects,
                                                                .max_body_bytes = http_max_body_bytes});
            if (!transport) return std::unexpected(transport.error());
            add_http_operations(app, std::make_shared<ClientHandle>(std::make_shared<Client>(std::move(*transport))));
            return {};
          }};
}

Facility http_facility() { return http_facility(HttpOptions{.ca_file = {}, .extra_ca_file = DUSKLIGHT_EXTRA_CA_FILE}); }

}  // namespace dusklight::shell
