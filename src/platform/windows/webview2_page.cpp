// The page side of the WebView2 window: calls in, answers out, the embedded page served, and
// navigations away refused.

#include <shlwapi.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/windows/webview2.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform::windows_backend {

std::string hresult_text(HRESULT result) {
  std::string text = error_text(static_cast<DWORD>(result));
  if (const auto mark = text.rfind("(error "); mark != std::string::npos) text.resize(mark);
  std::array<char, 16> hex{};
  std::snprintf(hex.data(), hex.size(), "0x%08lX", static_cast<unsigned long>(result));
  return text + "(" + hex.data() + ")";
}

std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string utf8 = narrow(text);
  CoTaskMemFree(text);
  return utf8;
}

std::optional<PostedCall> read_posted_call(std::string_view posted) {
  const auto newline = posted.find('\n');
  if (newline == std::string_view::npos || newline == 0) return std::nullopt;
  PostedCall call;
  const auto digits = posted.substr(0, newline);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), call.id);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  call.text = std::string(posted.substr(newline + 1));
  return call;
}

std::string answer_json(std::uint64_t id, const std::expected<std::string, std::string>& result) {
  nlohmann::json answer = {{"id", id}};
  if (result) {
    answer["result"] = *result;
  } else {
    answer["error"] = result.error();
  }
  // A reply may carry text that is not valid UTF-8 (a body as the server sent it is base64, but an
  // error may quote the page's own bytes): replaced, never thrown.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HRESULT receive_message(ICoreWebView2WebMessageReceivedEventArgs* args,
                        const std::function<void(PostedCall call, std::string page_url)>& deliver) {
  LPWSTR raw = nullptr;
  // Anything but a string (an object the page posted itself) fails here and is dropped.
  if (FAILED(args->TryGetWebMessageAsString(&raw))) return S_OK;
  auto call = read_posted_call(take_text(raw));
  if (!call) return S_OK;
  LPWSTR source = nullptr;
  std::string page_url = SUCCEEDED(args->get_Source(&source)) ? take_text(source) : std::string();
  deliver(std::move(*call), std::move(page_url));
  return S_OK;
}

HRESULT serve_resource(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                       std::string_view origin, const std::function<PageResponse(std::string_view path)>& serve) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw = nullptr;
  if (FAILED(request->get_Uri(&raw))) return S_OK;
  const std::string uri = take_text(raw);
  // Only the page's own origin, exactly: "dusklight://localhost.evil/" is not under it.
  if (!uri.starts_with(origin)) return S_OK;
  std::string_view rest = std::string_view(uri).substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return S_OK;
  // The path as it stands in the URL, still percent-encoded: the shell decodes it once.
  const std::string_view requested = rest.substr(0, rest.find_first_of("?#"));
  const std::string path = requested.empty() ? std::string(1, '/') : std::string(requested);

  const PageResponse page = serve(path);
  Com<IStream> body = Com<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
  if (!body) return E_OUTOFMEMORY;
  std::wstring headers = L"Content-Type: ";
  headers.append(widen(page.content_type));
  Com<ICoreWebView2WebResourceResponse> response;
  const HRESULT made = environment->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(), response.put());
  if (FAILED(made)) return made;
  return args->put_Response(response.get());
}

HRESULT refuse_foreign_navigation(ICoreWebView2NavigationStartingEventArgs* args, std::string_view origin) {
  LPWSTR raw = nullptr;
  const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_text(raw) : std::string();
  const bool own =
      uri.starts_with(origin) &&
      (uri.size() == origin.size() || std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos);
  if (!own) args->put_Cancel(TRUE);
  return S_OK;
}

}  // namespace dusklight::platform::windows_backend
