#include "platform/windows/webview2_loader.hpp"

#include <filesystem>

#include "platform/windows/win32.hpp"
#include "shell/logging.hpp"

namespace dusklight::platform::windows_backend {

namespace {

std::filesystem::path program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path();
}

}  // namespace

WebView2Loader WebView2Loader::load() {
  WebView2Loader loader;
  const auto file = program_folder() / L"WebView2Loader.dll";
  // Only the copy beside the program: never one found on the search path.
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    loader.failure_ = "cannot load " + narrow(file.wstring()) + ": " + last_error_text();
    return loader;
  }
  // The module stays loaded for the life of the process: the runtime's objects run its code.
  loader.create_ = reinterpret_cast<CreateEnvironment>(  // NOLINT: GetProcAddress gives an untyped function
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.version_ = reinterpret_cast<GetVersion>(  // NOLINT: as above
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (loader.create_ == nullptr || loader.version_ == nullptr) {
    loader.failure_ = narrow(file.wstring()) + " is not the WebView2 loader";
  }
  return loader;
}

std::expected<std::string, std::string> WebView2Loader::runtime_version() const {
  if (!failure_.empty()) return std::unexpected(failure_);
  LPWSTR raw = nullptr;
  const HRESULT result = version_(nullptr, &raw);
  std::string version = take_text(raw);
  if (FAILED(result)) {
    return std::unexpected("the WebView2 Runtime is not installed: " + hresult_text(result));
  }
  if (version.empty()) return std::unexpected("the WebView2 Runtime is not installed");
  return version;
}

HRESULT WebView2Loader::create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                                           ICoreWebView2EnvironmentOptions* options,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  if (create_ == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  return create_(browser_folder, user_data_folder, options, handler);
}

std::wstring missing_runtime_text() {
  return L"Dusklight cannot show its window: the Microsoft Edge WebView2 Runtime is not installed on this "
         L"computer.\n\nInstall the WebView2 Runtime (the Evergreen Bootstrapper from "
         L"https://developer.microsoft.com/microsoft-edge/webview2/), then start Dusklight again.";
}

void report_missing_runtime(const std::string& detail) {
  shell::log_error("dusklight::windows", detail);
  MessageBoxW(nullptr, missing_runtime_text().c_str(), L"Dusklight", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace dusklight::platform::windows_backend
