#pragma once
// The environment options the WebView2 loader reads: the program's page scheme registered as a
// secure scheme with an authority ("dusklight://localhost/..."), and the browser version the SDK
// headers were made for.

#include "platform/windows/webview2.hpp"

namespace dusklight::platform::windows_backend {

Com<ICoreWebView2EnvironmentOptions> make_environment_options(const std::wstring& page_scheme);

}  // namespace dusklight::platform::windows_backend
