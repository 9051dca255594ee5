#pragma once
// The HTTP client facility: the page asks the host to make GET requests for it, limited by the
// URL scope its grants carry.
//
// Operations (arguments → result):
//   http:fetch            {method, url, headers?, body?, connectTimeout?} → request id
//   http:fetch_send       {rid} → {status, statusText, url, headers, rid: body id}, from a worker
//   http:fetch_read_body  {rid: body id} → {"base64": "<the body bytes, standard base64>"}
//   http:fetch_cancel     {rid} → null; a pending send then answers "request cancelled"
//
// The URL is checked against the caller's scope when the request is made, and every redirect
// target again before it is followed. Status, headers and body come back as the server sent them:
// no content decoding, so a gzip body stays gzip. Only GET is supported.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/http_transfer.hpp"
#include "shell/application.hpp"

namespace dusklight::shell {

// Transport limits; the page sets none of its own except a connect time-out per request.
// Connecting (name look-up, TCP and TLS handshake) may take this long before the request fails.
inline constexpr std::chrono::milliseconds http_connect_timeout{10'000};
// The whole exchange, redirects included, may take this long before the request fails.
inline constexpr std::chrono::milliseconds http_total_timeout{30'000};
// Redirects followed (each target checked against the scope first) before giving up.
inline constexpr int http_max_redirects = 5;
// A response body larger than this fails the request.
inline constexpr std::size_t http_max_body_bytes = 16U << 20U;
// Requests and unread bodies kept per client; beyond this the oldest is dropped (an in-flight one
// is cancelled), so a page that reloads mid-request cannot make the table grow without end.
inline constexpr std::size_t http_max_entries = 32;

// Whom the servers' certificates may chain to: the system's trust store or a CA bundle in its
// place, and a bundle trusted besides (test builds: the fake servers' CA).
using HttpOptions = platform::HttpTrust;

// Standard base64 (RFC 4648, with padding).
std::string base64_encode(std::string_view bytes);

// The facility with these options; `http_facility()` takes them from the build settings.
Facility http_facility(HttpOptions options);

}  // namespace dusklight::shell
