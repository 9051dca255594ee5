// A stand-in for the WebView2 Runtime's client library (EmbeddedBrowserWebView.dll), which the
// tests install where a runtime lives: it writes down how it was called, in calls.txt beside
// itself, and never finishes starting, so the program waits with its tray as it would for a slow
// runtime. With a file fails-with.txt beside it, which holds an HRESULT in hex, it completes the
// start at once with that failure, as a runtime whose user data folder is locked does.

#include <windows.h>

#include <WebView2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

HMODULE self = nullptr;

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return "(none)";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), bytes, nullptr, nullptr);
  return result;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance, int runtime_type, PCWSTR user_data_folder,
                                                IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size())));
  path.resize(path.find_last_of(L'\\') + 1);
  ICoreWebView2EnvironmentOptions* given = nullptr;
  const bool has_options = options != nullptr && SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions,
                                                                                   reinterpret_cast<void**>(&given)));
  if (given != nullptr) given->Release();
  std::ofstream calls(std::filesystem::path(path + L"calls.txt"), std::ios::app | std::ios::binary);
  calls << "check_running_instance=" << check_running_instance << "\nruntime_type=" << runtime_type
        << "\nuser_data_folder=" << utf8(user_data_folder) << "\noptions=" << (has_options ? "yes" : "no")
        << "\nhandler=" << (handler != nullptr ? "yes" : "no") << "\n";
  calls.close();
  std::ifstream failure(std::filesystem::path(path + L"fails-with.txt"));
  std::string code;
  if (handler != nullptr && failure >> code) {
    handler->Invoke(static_cast<HRESULT>(std::strtoul(code.c_str(), nullptr, 16)), nullptr);
  }
  return S_OK;
}
