#include "platform/windows/webview2_options.hpp"

#include <cwchar>
#include <string>

namespace dusklight::platform::windows_backend {

namespace {

// The browser version the SDK's headers match (its WebView2EnvironmentOptions.h says so): an
// older runtime is refused by the loader instead of failing later on a missing interface.
constexpr const wchar_t* target_browser_version = L"131.0.2903.40";

LPWSTR copy_text(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

HRESULT give_text(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = copy_text(text);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Destroyed by Release, never through an interface pointer (see Handler in webview2.hpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <typename Self, typename... Interfaces>
class Unknown : public Interfaces... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = static_cast<Self*>(this)->find(iid);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 protected:
  Unknown() = default;
  ~Unknown() = default;

 private:
  std::atomic<ULONG> references_ = 1;
};

class SchemeRegistration final : public Unknown<SchemeRegistration, ICoreWebView2CustomSchemeRegistration> {
 public:
  explicit SchemeRegistration(std::wstring scheme) : scheme_(std::move(scheme)) {}
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2CustomSchemeRegistration)) {
      return static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
    }
    return nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return give_text(scheme_, name); }
  // Secure, like https: the page keeps its storage, clipboard and fetch as in a secure context.
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    if (secure == nullptr) return E_POINTER;
    *secure = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  // No other origin may request the page's files.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  // "dusklight://localhost/...": a host, so the page's origin is the same as on Linux.
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
    if (has == nullptr) return E_POINTER;
    *has = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

 private:
  std::wstring scheme_;
};

class EnvironmentOptions final
    : public Unknown<EnvironmentOptions, ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  explicit EnvironmentOptions(const std::wstring& scheme)
      : scheme_(Com<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeRegistration(scheme))) {}
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      return static_cast<ICoreWebView2EnvironmentOptions*>(this);
    }
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4))
      return static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    return nullptr;
  }
  // ICoreWebView2EnvironmentOptions's and ICoreWebView2EnvironmentOptions4's IUnknown are one.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Unknown::QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Unknown::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Unknown::Release(); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give_text(L"", value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give_text(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give_text(target_browser_version, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE
  GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    auto** list = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
    if (list == nullptr) return E_OUTOFMEMORY;
    list[0] = scheme_.get();
    list[0]->AddRef();
    *count = 1;
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  Com<ICoreWebView2CustomSchemeRegistration> scheme_;
};

#pragma GCC diagnostic pop

}  // namespace

Com<ICoreWebView2EnvironmentOptions> make_environment_options(const std::wstring& page_scheme) {
  return Com<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(page_scheme));
}

}  // namespace dusklight::platform::windows_backend
