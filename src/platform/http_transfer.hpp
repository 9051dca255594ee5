#pragma once
// The transport under the host's HTTP client: one GET exchange at a time, run to its end on the
// calling thread, with redirects followed only where the caller allows. libsoup on Linux (the
// library the web engine loads anyway, with the desktop's TLS and proxy settings), WinHTTP on
// Windows.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dusklight::platform {

using HttpHeader = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;  // sent as given, an empty value included
  std::chrono::milliseconds connect_timeout{};
};

struct HttpResponse {
  long status = 0;
  std::string status_text;          // the reason phrase as sent
  std::string url;                  // the URL that answered, after redirects
  std::vector<HttpHeader> headers;  // as sent: repeated ones separate, in their order
  std::string body;                 // as sent: no content decoding
};

struct HttpLimits {
  std::chrono::milliseconds total_timeout;  // the whole exchange, redirects included
  int max_redirects;
  std::size_t max_body_bytes;
};

// Whom server certificates may chain to.
struct HttpTrust {
  // A PEM bundle in place of the system's trust store; empty: the system's.
  std::string ca_file;
  // A PEM bundle trusted besides the above (test builds: the fake servers' CA); empty: none.
  std::string extra_ca_file;
};

// What a cancelled transfer fails with.
inline constexpr std::string_view http_cancelled_message = "request cancelled";

// Asked before each redirect is followed, with the absolute target; an error ends the transfer
// with that error.
using RedirectCheck = std::function<std::expected<void, std::string>(std::string_view url)>;

class HttpTransfer {
 public:
  virtual ~HttpTransfer() = default;
  // Sends the request and reads the whole response. Follows redirects (301, 302, 303, 307, 308 with
  // a Location) up to the limit, each only once `check` allows its target. Fails with
  // "http: the request timed out" past the total time-out and with "http: the response body is
  // larger than <N> MiB" past the body limit. Called once.
  virtual std::expected<HttpResponse, std::string> perform(const HttpRequest& request, const RedirectCheck& check) = 0;
  // Callable from any thread, before, during or after `perform`: a transfer under way stops
  // promptly and fails with http_cancelled_message; one not yet started fails at once.
  virtual void cancel() noexcept = 0;
};

// Makes transfers that share one trust setting and one set of limits. Safe to use from any thread.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual std::expected<std::shared_ptr<HttpTransfer>, std::string> transfer() const = 0;
};

// An error means the trust setting cannot be used (a CA file that cannot be read, say).
std::expected<std::shared_ptr<const HttpTransport>, std::string> http_transport(const HttpTrust& trust,
                                                                                const HttpLimits& limits);

// The error a transfer fails with past the body limit.
inline std::string http_body_too_large(std::size_t max_body_bytes) {
  return "http: the response body is larger than " + std::to_string(max_body_bytes >> 20U) + " MiB";
}

}  // namespace dusklight::platform
