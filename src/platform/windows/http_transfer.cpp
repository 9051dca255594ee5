// The HTTP transport over WinHTTP. Each transfer runs WinHTTP asynchronously underneath and waits
// on events, so a cancel from another thread ends the wait at once instead of when the server
// answers.

// windows.h comes before winhttp.h, which builds on it.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/http_transfer.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform {

namespace {

using windows_backend::narrow;
using windows_backend::widen;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

struct EventCloser {
  void operator()(HANDLE event) const noexcept { CloseHandle(event); }
};
using UniqueEvent = std::unique_ptr<void, EventCloser>;

struct InternetCloser {
  void operator()(HINTERNET handle) const noexcept { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// WinHTTP's words for its error codes live in winhttp.dll's message table.
std::string winhttp_error(DWORD code) {
  wchar_t* raw = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::wstring text = length > 0 && raw != nullptr ? std::wstring(raw, length) : std::wstring();
  if (raw != nullptr) LocalFree(raw);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  std::string result = narrow(text);
  if (code == ERROR_WINHTTP_TIMEOUT) result = "the request timed out";
  if (result.empty()) result = "error " + std::to_string(code);
  return result + " (" + std::to_string(code) + ")";
}

// What WinHTTP's callbacks report for one request, kept on the heap as the request handle's
// context until the handle is gone: a completion may arrive after the transfer stopped waiting.
struct Exchange {
  UniqueEvent done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  DWORD error = 0;     // a failed step's error, 0 when it succeeded
  DWORD read = 0;      // bytes the last read gave
  char buffer[16384];  // where reads land
};

void CALLBACK on_winhttp_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) noexcept {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): WinHTTP hands our context back as an integer
  auto* held = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
  if (held == nullptr) return;
  Exchange& exchange = **held;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange.error = 0;
      SetEvent(exchange.done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange.error = 0;
      exchange.read = length;
      SetEvent(exchange.done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange.error = static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError;
      if (exchange.error == 0) exchange.error = ERROR_WINHTTP_INTERNAL_ERROR;
      SetEvent(exchange.done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete held;
      break;
    default:
      break;
  }
}

// One request run to its end on the calling thread. WinHTTP works asynchronously underneath, so a
// cancel from another thread ends the wait at once instead of when the server answers.
class WinHttpTransfer final : public HttpTransfer {
 public:
  explicit WinHttpTransfer(HttpLimits limits) : limits_(limits) {}

  [[nodiscard]] bool usable() const { return static_cast<bool>(cancel_event_); }

  std::expected<HttpResponse, std::string> perform(const HttpRequest& request, const RedirectCheck& check) override {
    // No user agent (the Linux transport sends none either), and the proxy the system names.
    session_.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session_) return std::unexpected("http: " + winhttp_error(GetLastError()));
    // TLS 1.2 and 1.3, never the older versions some systems still default to.
    // A system without 1.3 refuses the pair; it then gets 1.2 alone.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols)) == FALSE) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }
    const auto deadline = std::chrono::steady_clock::now() + limits_.total_timeout;
    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected("http: the request timed out");
      auto response = exchange(request, url, deadline);
      if (!response) return std::unexpected(response.error());
      const long status = response->status;
      const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      const auto location =
          std::find_if(response->headers.begin(), response->headers.end(), [](const HttpHeader& header) {
            return header.first.size() == 8 && _strnicmp(header.first.c_str(), "location", 8) == 0;
          });
      if (!redirect || location == response->headers.end()) return response;
      if (redirects == limits_.max_redirects) {
        return std::unexpected("http: too many redirects (more than " + std::to_string(limits_.max_redirects) + ")");
      }
      auto target = resolve(url, location->second);
      if (!target) return std::unexpected(target.error());
      if (auto allowed = check(*target); !allowed) return std::unexpected(allowed.error());
      url = std::move(*target);
    }
  }

  // Callable from any thread: the wait under way ends at once.
  void cancel() noexcept override {
    cancelled_ = true;
    SetEvent(cancel_event_.get());
  }

 private:
  // A Location relative to the URL it answered, made absolute: "https://host/x", "//host/x", "/x"
  // and "x". WinHTTP has no URL combiner, and its redirect policy is off so that every target is
  // checked first.
  static std::expected<std::string, std::string> resolve(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    const auto scheme_end = base.find("://");
    if (scheme_end == std::string::npos) return std::unexpected("http: the URL cannot be read: " + base);
    if (location.starts_with("//")) return base.substr(0, scheme_end + 1) + location;
    const auto path_start = base.find_first_of("/?#", scheme_end + 3);
    const std::string origin = base.substr(0, path_start);
    if (location.starts_with('/')) return origin + location;
    std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
    path.resize(path.find_first_of("?#") == std::string::npos ? path.size() : path.find_first_of("?#"));
    if (path.empty() || path.front() != '/') path = "/";
    return origin + path.substr(0, path.rfind('/') + 1) + location;
  }

  std::expected<HttpResponse, std::string> exchange(const HttpRequest& request, const std::string& url,
                                                    std::chrono::steady_clock::time_point deadline) {
    const std::wstring wide_url = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts) == FALSE) {
      return std::unexpected("http: the URL cannot be read: " + url);
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return std::unexpected("http: only http and https are supported: " + url);
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The fragment stays with the page: it is never sent.
    if (const auto hash = target.find(L'#'); hash != std::wstring::npos) target.resize(hash);
    if (target.empty()) target = L"/";

    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int connect_ms = static_cast<int>(std::max<std::int64_t>(1, std::min(request.connect_timeout, left).count()));
    const int total_ms = static_cast<int>(std::max<std::int64_t>(1, left.count()));
    WinHttpSetTimeouts(session_.get(), connect_ms, connect_ms, total_ms, total_ms);
    const InternetHandle connection(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return std::unexpected("http: " + winhttp_error(GetLastError()));
    const InternetHandle handle(WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) return std::unexpected("http: " + winhttp_error(GetLastError()));
    auto state = std::make_shared<Exchange>();
    if (!state->done) return std::unexpected("http: cannot create a transfer");
    // The handle owns this reference from here on; its closing callback lets it go.
    auto* context = new std::shared_ptr<Exchange>(state);
    if (WinHttpSetStatusCallback(handle.get(), on_winhttp_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      delete context;
      return std::unexpected("http: " + winhttp_error(GetLastError()));
    }
    auto context_value = reinterpret_cast<DWORD_PTR>(context);
    WinHttpSetOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context_value, sizeof(context_value));

    auto result = run(handle.get(), request, *state, deadline);
    if (result) result->url = url;
    return result;
  }

  // Waits for the step under way: its error text, or nothing when it succeeded.
  std::optional<std::string> wait(Exchange& state, std::chrono::steady_clock::time_point deadline) {
    const HANDLE events[] = {state.done.get(), cancel_event_.get()};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD woke =
        WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(std::max<std::int64_t>(0, left.count())));
    if (cancelled_ || woke == WAIT_OBJECT_0 + 1) return std::string(http_cancelled_message);
    if (woke != WAIT_OBJECT_0) return std::string("http: the request timed out");
    if (state.error != 0) return "http: " + winhttp_error(state.error);
    return std::nullopt;
  }

  std::expected<HttpResponse, std::string> run(HINTERNET handle, const HttpRequest& request, Exchange& state,
                                               std::chrono::steady_clock::time_point deadline) {
    // Redirects are the client's to follow, each checked against the scope; bodies as sent.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
    if (cancelled_) return std::unexpected(std::string(http_cancelled_message));
    if (WinHttpSendRequest(handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                           static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) == FALSE) {
      return std::unexpected("http: " + winhttp_error(GetLastError()));
    }
    if (auto failed = wait(state, deadline)) return std::unexpected(*failed);
    if (WinHttpReceiveResponse(handle, nullptr) == FALSE) {
      return std::unexpected("http: " + winhttp_error(GetLastError()));
    }
    if (auto failed = wait(state, deadline)) return std::unexpected(*failed);

    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof(status);
    WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    response.status = static_cast<long>(status);
    response.status_text = query_text(handle, WINHTTP_QUERY_STATUS_TEXT);
    // The raw header block: the status line, then one header a line, as the server sent them.
    const std::string block = query_text(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF);
    std::size_t start = block.find("\r\n");
    while (start != std::string::npos && start + 2 < block.size()) {
      const auto end = block.find("\r\n", start + 2);
      const std::string_view line(block.data() + start + 2,
                                  (end == std::string::npos ? block.size() : end) - start - 2);
      if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
      }
      start = end;
    }
    for (;;) {
      if (WinHttpReadData(handle, state.buffer, sizeof(state.buffer), nullptr) == FALSE) {
        return std::unexpected("http: " + winhttp_error(GetLastError()));
      }
      if (auto failed = wait(state, deadline)) return std::unexpected(*failed);
      if (state.read == 0) break;
      if (response.body.size() + state.read > limits_.max_body_bytes) {
        return std::unexpected(http_body_too_large(limits_.max_body_bytes));
      }
      response.body.append(state.buffer, state.read);
    }
    return response;
  }

  static std::string query_text(HINTERNET handle, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(handle, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(handle, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX) ==
        FALSE) {
      return {};
    }
    text.resize(size / sizeof(wchar_t));
    return narrow(text);
  }

  const HttpLimits limits_;
  InternetHandle session_;
  UniqueEvent cancel_event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> cancelled_{false};
};

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(HttpLimits limits) : limits_(limits) {}

  std::expected<std::shared_ptr<HttpTransfer>, std::string> transfer() const override {
    auto transfer = std::make_shared<WinHttpTransfer>(limits_);
    if (!transfer->usable()) return std::unexpected("http: cannot create a transfer");
    return transfer;
  }

 private:
  HttpLimits limits_;
};

}  // namespace

// Server certificates are verified against the user's and the system's trusted roots. A CA file of
// our own (test builds on Linux) has no place here: a test trusts its CA by adding it to the
// user's root store.
std::expected<std::shared_ptr<const HttpTransport>, std::string> http_transport(const HttpTrust& trust,
                                                                                const HttpLimits& limits) {
  if (!trust.ca_file.empty() || !trust.extra_ca_file.empty()) {
    return std::unexpected(
        std::string("http: CA files are not supported on Windows; add the CA to the user's "
                    "trusted root certificates instead"));
  }
  return std::make_shared<const WinHttpTransport>(limits);
}

}  // namespace dusklight::platform
