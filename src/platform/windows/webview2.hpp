#pragma once
// What the WebView2 window shares with its tests: a reference-counting pointer for COM objects,
// COM objects made from C++ functions (the SDK's event handlers and the environment options), and
// the page-side handlers, which see only the interfaces of the events they handle.

// windows.h comes before the SDK header, which builds on it.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/window.hpp"

namespace dusklight::platform::windows_backend {

// Holds one reference to a COM object.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): reads as a null pointer
  // Takes over a reference the caller owns.
  static Com adopt(T* raw) {
    Com com;
    com.raw_ = raw;
    return com;
  }
  // Adds a reference of its own.
  static Com share(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return adopt(raw);
  }
  Com(const Com& other) : raw_(other.raw_) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  Com(Com&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~Com() {
    if (raw_ != nullptr) raw_->Release();
  }
  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  // For an out-parameter: releases what is held first.
  T** put() {
    *this = nullptr;
    return &raw_;
  }
  // Another interface of the same object, or null.
  template <typename U>
  Com<U> query(const IID& iid) const {
    Com<U> other;
    if (raw_ != nullptr) raw_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* raw_ = nullptr;
};

// COM objects are destroyed by their own Release, never through an interface pointer: the SDK's
// interfaces have no virtual destructor, and need none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A COM object implementing one interface whose only own method is Invoke: the SDK's completion
// and event handlers. The function is kept as long as the SDK keeps the object.
template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  static Com<Interface> make(const IID& iid, std::function<HRESULT(Args...)> body) {
    return Com<Interface>::adopt(new Handler(iid, std::move(body)));
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // The body may close the webview, which lets go of its handlers, this one among them: it is
    // kept until the body has returned.
    const auto kept = Com<Interface>::share(this);
    return body_ ? body_(args...) : S_OK;
  }

 private:
  Handler(const IID& iid, std::function<HRESULT(Args...)> body) : iid_(iid), body_(std::move(body)) {}
  ~Handler() = default;
  IID iid_;
  std::function<HRESULT(Args...)> body_;
  std::atomic<ULONG> references_ = 1;
};

#pragma GCC diagnostic pop

// The system's words for a failed call's HRESULT, with the code in hex: "File not found.
// (0x80070002)".
std::string hresult_text(HRESULT result);

// UTF-16 text the SDK allocated (CoTaskMemAlloc), as UTF-8; freed here.
std::string take_text(LPWSTR text);

// --- The page side, in terms of the event arguments alone (tested against doubles of them).

// A call as the bridge script posts it: "<call id>\n<the call's JSON text>". Null when the text is
// not of that form (a page that posts on its own): such a message has no one to answer.
struct PostedCall {
  std::uint64_t id = 0;
  std::string text;
};
std::optional<PostedCall> read_posted_call(std::string_view posted);

// The answer to call `id` as the JSON the host posts back: {"id":7,"result":"<JSON text>"} or
// {"id":7,"error":"<text>"}.
std::string answer_json(std::uint64_t id, const std::expected<std::string, std::string>& result);

// WebMessageReceived: hands a posted call to `deliver` with the URL of the page that sent it.
HRESULT receive_message(ICoreWebView2WebMessageReceivedEventArgs* args,
                        const std::function<void(PostedCall call, std::string page_url)>& deliver);

// WebResourceRequested: answers a request under `origin` ("dusklight://localhost") from `serve`,
// status 200 with the content type it gives; a request elsewhere is left to the webview.
HRESULT serve_resource(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                       std::string_view origin, const std::function<PageResponse(std::string_view path)>& serve);

// NavigationStarting: cancels a navigation of the main frame to anything outside `origin`.
HRESULT refuse_foreign_navigation(ICoreWebView2NavigationStartingEventArgs* args, std::string_view origin);

}  // namespace dusklight::platform::windows_backend
