#pragma once
// What the doubles of the WebView2 SDK's interfaces share: an IUnknown that only counts, and text
// handed out as the SDK hands it out.

#include <windows.h>
// windows.h as the build includes it (lean) leaves out the COM allocator.
#include <objbase.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/windows/win32.hpp"

namespace dusklight::windows_tests {

// Text handed out as the SDK does: a copy the caller frees with CoTaskMemFree.
inline HRESULT give(std::wstring_view wide, LPWSTR* out) {
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(wide.begin(), wide.end(), *out);
  (*out)[wide.size()] = L'\0';
  return S_OK;
}
inline HRESULT give(const std::string& text, LPWSTR* out) { return give(platform::windows_backend::widen(text), out); }

// The doubles live on the test's stack: counting references is all their IUnknown does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Interface>
class Double : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  ULONG references = 1;
};
#pragma GCC diagnostic pop

}  // namespace dusklight::windows_tests
