// The HTTP transport over libsoup 3, which the web engine has loaded already, with GnuTLS through
// glib-networking and the desktop's proxy settings through the default GProxyResolver.
//
// Each transfer has its own GMainContext and its own SoupSession, both used only by the thread
// that runs `perform`: libsoup's asynchronous calls are driven by iterating that context until
// each one completes, so the timers of the time-outs and a cancel from another thread (an idle
// source attached to the context) are heard at once, whatever the exchange is waiting for. A
// session per transfer also means no connection outlives its request, as the client has always
// had it.

#include "platform/http_transfer.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

#include "platform/files.hpp"
#include "platform/linux/gobject.hpp"

namespace dusklight::platform {

namespace {

using linux_backend::GCharPtr;
using linux_backend::GErrorPtr;
using linux_backend::GObjectPtr;

struct MainContextUnref {
  void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
};
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;

struct UriUnref {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

// A source attached to a context, removed from it when let go.
struct SourceDestroy {
  void operator()(GSource* source) const noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

using Anchors = std::vector<GObjectPtr<GTlsCertificate>>;

// The certificates of a PEM bundle, each on its own: GLib reads one certificate from memory at a
// time.
std::expected<Anchors, std::string> read_anchors(const std::string& file) {
  auto pem = read_file(file);
  if (!pem) return std::unexpected(pem.error());
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  Anchors anchors;
  for (auto at = pem->find(begin); at != std::string::npos; at = pem->find(begin, at)) {
    const auto stop = pem->find(end, at);
    if (stop == std::string::npos) break;
    const std::string_view block(pem->data() + at, stop + end.size() - at);
    GError* raw = nullptr;
    GObjectPtr<GTlsCertificate> certificate(
        g_tls_certificate_new_from_pem(block.data(), static_cast<gssize>(block.size()), &raw));
    const GErrorPtr error(raw);
    if (!certificate) return std::unexpected(file + ": " + error->message);
    anchors.push_back(std::move(certificate));
    at = stop + end.size();
  }
  if (anchors.empty()) return std::unexpected(file + ": no certificate in it");
  return anchors;
}

// Why a certificate was refused, in words.
std::string certificate_problems(GTlsCertificateFlags flags) {
  static constexpr std::array<std::pair<GTlsCertificateFlags, const char*>, 7> words{{
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "issued by an authority that is not trusted"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "issued for another host"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "signed with an insecure algorithm"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "not valid"},
  }};
  std::string text;
  for (const auto& [flag, word] : words) {
    if ((flags & flag) == 0) continue;
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text.empty() ? "not accepted" : text;
}

// libsoup's flags for reading HTTP URLs, typed as GLib wants them.
constexpr auto http_uri_flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

std::string untrusted_message(GTlsCertificateFlags errors) {
  return "http: the server's certificate is " + certificate_problems(errors);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Why a transfer was stopped short: by the caller, a time-out or a peer found untrusted late.
enum class Stop : int { none, cancelled, timed_out, connect_timed_out, untrusted };

class SoupTransfer final : public HttpTransfer {
 public:
  SoupTransfer(GTlsDatabase* database, std::shared_ptr<const Anchors> anchors, HttpLimits limits)
      : database_(database != nullptr ? G_TLS_DATABASE(g_object_ref(database)) : nullptr),
        anchors_(std::move(anchors)),
        limits_(limits) {}

  SoupTransfer(const SoupTransfer&) = delete;
  SoupTransfer& operator=(const SoupTransfer&) = delete;
  ~SoupTransfer() override = default;

  std::expected<HttpResponse, std::string> perform(const HttpRequest& request, const RedirectCheck& check) override {
    if (stop_ != Stop::none) return std::unexpected(stopped_message());
    g_main_context_push_thread_default(context_.get());
    auto result = run(request, check);
    // Everything of libsoup's goes on this thread, with what it left to do in the context.
    connect_timer_.reset();
    message_.reset();
    uri_.reset();
    session_.reset();
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
    return result;
  }

  void cancel() noexcept override {
    Stop expected = Stop::none;
    stop_.compare_exchange_strong(expected, Stop::cancelled);
    // The cancellable is cancelled on the thread that runs the exchange, which libsoup expects;
    // the idle source wakes that thread's wait. One attached before `perform` runs at its first
    // wait; one attached after it ended is never run and goes with the context.
    g_main_context_invoke_full(
        context_.get(), G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(G_CANCELLABLE(data));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(cancellable_.get()), g_object_unref);
  }

 private:
  // One asynchronous step under way and what it gave.
  struct Step {
    bool done = false;
    GObjectPtr<GInputStream> stream;
    gssize read = 0;
    GErrorPtr error;
  };

  void wait(const Step& step) {
    while (!step.done) g_main_context_iteration(context_.get(), TRUE);
  }

  // Stops the exchange from this thread (a time-out), unless it was stopped already.
  void stop_here(Stop why) {
    Stop expected = Stop::none;
    stop_.compare_exchange_strong(expected, why);
    g_cancellable_cancel(cancellable_.get());
  }

  SourcePtr start_timer(std::chrono::milliseconds after, Stop why) {
    auto timer = std::make_unique<std::pair<SoupTransfer*, Stop>>(this, why);
    SourcePtr source(g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(1, after.count()))));
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
          const auto* fired = static_cast<std::pair<SoupTransfer*, Stop>*>(data);
          fired->first->stop_here(fired->second);
          return G_SOURCE_REMOVE;
        },
        timer.release(), [](gpointer data) { delete static_cast<std::pair<SoupTransfer*, Stop>*>(data); });
    g_source_attach(source.get(), context_.get());
    return source;
  }

  [[nodiscard]] std::string stopped_message() const {
    switch (stop_.load()) {
      case Stop::timed_out:
        return "http: the request timed out";
      case Stop::connect_timed_out:
        return "http: could not connect within " + std::to_string(connect_timeout_.count()) + " ms";
      case Stop::untrusted:
        return untrusted_message(refused_);
      case Stop::none:
      case Stop::cancelled:
        break;
    }
    return std::string(http_cancelled_message);
  }

  std::expected<HttpResponse, std::string> run(const HttpRequest& request, const RedirectCheck& check) {
    // No time-out of libsoup's own: ours are the limits. No content decoding, and so no
    // Accept-Encoding: the body comes back as the server sent it. No sniffing of its type either.
    session_.reset(soup_session_new_with_options("timeout", 0U, "idle-timeout", 0U, nullptr));
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_SNIFFER);
    if (database_) soup_session_set_tls_database(session_.get(), database_.get());
    const SourcePtr deadline = start_timer(limits_.total_timeout, Stop::timed_out);
    const auto deadline_at = std::chrono::steady_clock::now() + limits_.total_timeout;

    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_at - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected("http: the request timed out");
      auto response = exchange(request, url, std::min(request.connect_timeout, left));
      if (!response) return std::unexpected(response.error());
      if (!is_redirect(response->status)) return response;
      const auto location = std::ranges::find_if(response->headers, [](const HttpHeader& header) {
        return g_ascii_strcasecmp(header.first.c_str(), "Location") == 0;
      });
      if (location == response->headers.end()) return response;
      if (redirects == limits_.max_redirects) {
        return std::unexpected("http: too many redirects (more than " + std::to_string(limits_.max_redirects) + ")");
      }
      GError* raw = nullptr;
      const UriPtr target(g_uri_parse_relative(uri_.get(), location->second.c_str(), http_uri_flags, &raw));
      const GErrorPtr error(raw);
      if (!target) return std::unexpected("http: the redirect target cannot be read: " + location->second);
      const GCharPtr text(g_uri_to_string_partial(target.get(), G_URI_HIDE_FRAGMENT));
      if (auto allowed = check(text.get()); !allowed) return std::unexpected(allowed.error());
      url = text.get();
    }
  }

  // One request and its whole response, redirects not followed.
  std::expected<HttpResponse, std::string> exchange(const HttpRequest& request, const std::string& url,
                                                    std::chrono::milliseconds connect_timeout) {
    GError* raw = nullptr;
    uri_.reset(g_uri_parse(url.c_str(), http_uri_flags, &raw));
    const GErrorPtr parse_error(raw);
    if (!uri_) return std::unexpected("http: the URL cannot be read: " + url);
    const std::string_view scheme = g_uri_get_scheme(uri_.get());
    if (scheme != "http" && scheme != "https")
      return std::unexpected("http: only http and https are supported: " + url);

    message_.reset(soup_message_new_from_uri(SOUP_METHOD_GET, uri_.get()));
    soup_message_add_flags(message_.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* sent = soup_message_get_request_headers(message_.get());
    for (const auto& [name, value] : request.headers) soup_message_headers_append(sent, name.c_str(), value.c_str());
    g_signal_connect(message_.get(), "accept-certificate", G_CALLBACK(&SoupTransfer::accept_certificate), this);
    g_signal_connect(message_.get(), "network-event", G_CALLBACK(&SoupTransfer::network_event), this);
    g_signal_connect(message_.get(), "wrote-headers", G_CALLBACK(&SoupTransfer::connected), this);

    connect_timeout_ = connect_timeout;
    connect_timer_ = start_timer(connect_timeout, Stop::connect_timed_out);
    Step sending;
    soup_session_send_async(
        session_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(),
        [](GObject* session, GAsyncResult* result, gpointer data) {
          auto* step = static_cast<Step*>(data);
          GError* failure = nullptr;
          step->stream.reset(soup_session_send_finish(SOUP_SESSION(session), result, &failure));
          step->error.reset(failure);
          step->done = true;
        },
        &sending);
    wait(sending);
    connect_timer_.reset();
    if (!sending.stream) return std::unexpected(failure(sending.error.get()));

    HttpResponse response;
    response.status = static_cast<long>(soup_message_get_status(message_.get()));
    // HTTP/2 carries no reason phrase: none is made up for it.
    const char* reason = soup_message_get_reason_phrase(message_.get());
    if (reason != nullptr && soup_message_get_http_version(message_.get()) != SOUP_HTTP_2_0) {
      response.status_text = reason;
    }
    const GCharPtr answered(g_uri_to_string_partial(uri_.get(), G_URI_HIDE_FRAGMENT));
    response.url = answered.get();
    SoupMessageHeadersIter headers;
    soup_message_headers_iter_init(&headers, soup_message_get_response_headers(message_.get()));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&headers, &name, &value)) response.headers.emplace_back(name, value);

    auto body = read_body(sending.stream.get());
    if (!body) return std::unexpected(body.error());
    response.body = std::move(*body);
    return response;
  }

  std::expected<std::string, std::string> read_body(GInputStream* stream) {
    std::string body;
    std::array<char, 16384> buffer{};
    for (;;) {
      Step reading;
      g_input_stream_read_async(
          stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable_.get(),
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* step = static_cast<Step*>(data);
            GError* failure = nullptr;
            step->read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &failure);
            step->error.reset(failure);
            step->done = true;
          },
          &reading);
      wait(reading);
      if (reading.read < 0) return std::unexpected(failure(reading.error.get()));
      if (reading.read == 0) return body;
      const auto read = static_cast<std::size_t>(reading.read);
      if (body.size() + read > limits_.max_body_bytes)
        return std::unexpected(http_body_too_large(limits_.max_body_bytes));
      body.append(buffer.data(), read);
    }
  }

  // The page's words for what went wrong.
  std::string failure(const GError* error) const {
    if (error == nullptr) return "http: the exchange failed";
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return stopped_message();
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return "http: the request timed out";
    if (error->domain == G_RESOLVER_ERROR) {
      return std::string("http: Could not resolve host: ") + g_uri_get_host(uri_.get()) + " (" + error->message + ")";
    }
    if (g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) {
      return untrusted_message(soup_message_get_tls_peer_certificate_errors(message_.get()));
    }
    if (error->domain == G_IO_ERROR &&
        (error->code == G_IO_ERROR_CONNECTION_REFUSED || error->code == G_IO_ERROR_HOST_UNREACHABLE ||
         error->code == G_IO_ERROR_NETWORK_UNREACHABLE || error->code == G_IO_ERROR_PROXY_FAILED)) {
      return std::string("http: Couldn't connect to server (") + error->message + ")";
    }
    return std::string("http: ") + error->message;
  }

  // The connection is up (or an open one is used again): connecting is over.
  static void network_event(SoupMessage*, GSocketClientEvent event, GIOStream* stream, gpointer data) {
    auto* self = static_cast<SoupTransfer*>(data);
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED && G_IS_TLS_CONNECTION(stream)) {
      // A session resumed from an earlier connection skips the question below although its peer
      // failed the trust store's check; the same answer is given here before anything is sent.
      auto* tls = G_TLS_CONNECTION(stream);
      const GTlsCertificateFlags errors = g_tls_connection_get_peer_certificate_errors(tls);
      if (!self->vouched(g_tls_connection_get_peer_certificate(tls), errors)) {
        self->refused_ = errors;
        self->stop_here(Stop::untrusted);
      }
    }
    if (event == G_SOCKET_CLIENT_COMPLETE) connected(nullptr, data);
  }
  static void connected(SoupMessage*, gpointer data) { static_cast<SoupTransfer*>(data)->connect_timer_.reset(); }

  // Asked when the trust store refused the peer.
  static gboolean accept_certificate(SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags errors, gpointer data) {
    return static_cast<SoupTransfer*>(data)->vouched(peer, errors) ? TRUE : FALSE;
  }

  // Whether a peer is trusted: the trust store found nothing wrong with it, or one of the extra
  // anchors vouches for it after a whole check of its own (chain, validity, and that it names the
  // host asked for).
  bool vouched(GTlsCertificate* peer, GTlsCertificateFlags errors) const {
    if (errors == 0) return true;
    if (!anchors_ || peer == nullptr) return false;
    // The port plays no part in the check of a name.
    const GObjectPtr<GSocketConnectable> identity(g_network_address_new(g_uri_get_host(uri_.get()), 0));
    return std::ranges::any_of(*anchors_, [&](const GObjectPtr<GTlsCertificate>& anchor) {
      return g_tls_certificate_verify(peer, identity.get(), anchor.get()) == 0;
    });
  }

  const MainContextPtr context_{g_main_context_new()};
  const GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  const GObjectPtr<GTlsDatabase> database_;
  const std::shared_ptr<const Anchors> anchors_;
  const HttpLimits limits_;
  std::atomic<Stop> stop_{Stop::none};
  std::chrono::milliseconds connect_timeout_{};
  GTlsCertificateFlags refused_{};  // why the peer was refused after a resumed handshake
  // The exchange's objects, let go in this order (the last first) before the context is.
  GObjectPtr<SoupSession> session_;
  UriPtr uri_;
  GObjectPtr<SoupMessage> message_;
  SourcePtr connect_timer_;
};

class SoupTransport final : public HttpTransport {
 public:
  SoupTransport(GObjectPtr<GTlsDatabase> database, std::shared_ptr<const Anchors> anchors, HttpLimits limits)
      : database_(std::move(database)), anchors_(std::move(anchors)), limits_(limits) {}

  std::expected<std::shared_ptr<HttpTransfer>, std::string> transfer() const override {
    return std::make_shared<SoupTransfer>(database_.get(), anchors_, limits_);
  }

 private:
  GObjectPtr<GTlsDatabase> database_;
  std::shared_ptr<const Anchors> anchors_;
  HttpLimits limits_;
};

}  // namespace

std::expected<std::shared_ptr<const HttpTransport>, std::string> http_transport(const HttpTrust& trust,
                                                                                const HttpLimits& limits) {
  std::shared_ptr<const Anchors> anchors;
  if (!trust.extra_ca_file.empty()) {
    auto read = read_anchors(trust.extra_ca_file);
    if (!read) return std::unexpected("extra CA file: " + read.error());
    anchors = std::make_shared<const Anchors>(std::move(*read));
  }
  GObjectPtr<GTlsDatabase> database;
  if (!trust.ca_file.empty()) {
    GError* raw = nullptr;
    database.reset(g_tls_file_database_new(trust.ca_file.c_str(), &raw));
    const GErrorPtr error(raw);
    if (!database) return std::unexpected("CA file: " + trust.ca_file + ": " + error->message);
  }
  return std::make_shared<const SoupTransport>(std::move(database), std::move(anchors), limits);
}

}  // namespace dusklight::platform
