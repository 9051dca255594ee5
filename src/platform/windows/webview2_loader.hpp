#pragma once
// WebView2Loader.dll, loaded at run time from the program's folder: it finds the WebView2 Runtime
// installed on the system and starts its browser processes. Loading it late lets the program
// start, log and tell the user what is missing when the DLL or the runtime is not there.

#include <expected>
#include <string>

#include "platform/windows/webview2.hpp"

namespace dusklight::platform::windows_backend {

class WebView2Loader {
 public:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

  // The loader beside the executable; one that could not be loaded answers every call with why.
  static WebView2Loader load();
  // A loader made of these two functions (tests: a runtime that is there but never finishes).
  static WebView2Loader from(CreateEnvironment create, GetVersion version) {
    WebView2Loader loader;
    loader.create_ = create;
    loader.version_ = version;
    return loader;
  }

  // The version of the installed runtime ("131.0.2903.40"), or why there is none.
  [[nodiscard]] std::expected<std::string, std::string> runtime_version() const;

  HRESULT create_environment(PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

 private:
  std::string failure_;
  CreateEnvironment create_ = nullptr;
  GetVersion version_ = nullptr;
};

// The words the user reads when the runtime is missing: what is missing and where to get it.
std::wstring missing_runtime_text();

// Tells the user, in a message box, that the program cannot show its window; `detail` is the
// technical cause, for the log and the fatal line.
void report_missing_runtime(const std::string& detail);

}  // namespace dusklight::platform::windows_backend
