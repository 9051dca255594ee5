// Finding the WebView2 Runtime and starting it, without the SDK's loader DLL. The SDK's static
// loader library is built with MSVC and needs its runtime (stack cookies, thread-safe statics,
// control-flow guard, its operator new), which MinGW does not have: what the loader does is done
// here instead.
//
// Where a runtime is looked for, first match wins:
//   1. WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: a fixed-version runtime in that folder (relative to the
//      program's folder when not absolute); nothing else is tried when it is set.
//   2. The Evergreen runtime's client key, SOFTWARE\Microsoft\EdgeUpdate\Clients\{id}, per user
//      (HKCU), and per machine (HKLM, 64-bit view, then 32-bit view): its `pv` value is the
//      version, its `location` value the install root (the installer's default folder when it is
//      absent), and the runtime is <root>\<pv>\. The newest of those found is taken, per user
//      first of equal versions.
// A runtime older than minimum_runtime_version, or whose client library is not there, is passed
// over. The client library is <runtime>\EBWebView\<arch>\EmbeddedBrowserWebView.dll.

#include "platform/windows/webview2_loader.hpp"

#include <shlobj.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/windows/win32.hpp"

namespace dusklight::platform::windows_backend {

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* client_key =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The runtime's libraries for this program's own architecture.
#if defined(__aarch64__)
constexpr const wchar_t* architecture = L"arm64";
#elif defined(__x86_64__)
constexpr const wchar_t* architecture = L"x64";
#else
constexpr const wchar_t* architecture = L"x86";
#endif

// The runtime's answer when there is none; its text is what the log has always said.
const HRESULT not_found = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::wstring environment(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

fs::path client_library(const fs::path& runtime) {
  return runtime / L"EBWebView" / architecture / L"EmbeddedBrowserWebView.dll";
}

bool is_file(const fs::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A string value of the runtime's client key in this registry view, or empty.
std::wstring client_value(HKEY root, REGSAM view, const wchar_t* name) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(root, client_key, 0, KEY_QUERY_VALUE | view, &raw) != ERROR_SUCCESS) return {};
  const UniqueKey key(raw);
  std::array<wchar_t, MAX_PATH + 1> value{};
  auto size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  const LSTATUS read = RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size);
  return read == ERROR_SUCCESS ? std::wstring(value.data()) : std::wstring();
}

fs::path known_folder(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> path(raw, &CoTaskMemFree);
  return SUCCEEDED(result) && raw != nullptr ? fs::path(raw) : fs::path();
}

// "131.0.2903.40" from the library's version resource, or empty.
std::string file_version(const fs::path& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<std::byte> block(size);
  if (GetFileVersionInfoW(file.c_str(), 0, size, block.data()) == FALSE) return {};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) == FALSE || fixed == nullptr) {
    return {};
  }
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%lu.%lu.%lu.%lu", HIWORD(fixed->dwFileVersionMS) & 0xFFFFUL,
                LOWORD(fixed->dwFileVersionMS) & 0xFFFFUL, HIWORD(fixed->dwFileVersionLS) & 0xFFFFUL,
                LOWORD(fixed->dwFileVersionLS) & 0xFFFFUL);
  return text.data();
}

struct Runtime {
  fs::path library;
  std::string version;
  WebView2Loader::RuntimeKind kind = WebView2Loader::RuntimeKind::installed;
};

bool new_enough(const std::string& version) {
  const auto order = compare_versions(version, minimum_runtime_version);
  return order && *order != std::strong_ordering::less;
}

std::string not_installed(const std::vector<std::string>& too_old) {
  std::string text = "the WebView2 Runtime is not installed: " + hresult_text(not_found);
  for (const auto& version : too_old) {
    text += "; version " + version + " found, " + std::string(minimum_runtime_version) + " or later needed";
  }
  return text;
}

std::expected<Runtime, std::string> locate() {
  if (const std::wstring folder = environment(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); !folder.empty()) {
    fs::path runtime(folder);
    if (runtime.is_relative()) runtime = fs::path(own_executable()).parent_path() / runtime;
    Runtime fixed{.library = client_library(runtime), .version = {}, .kind = WebView2Loader::RuntimeKind::fixed_folder};
    if (!is_file(fixed.library)) return std::unexpected(not_installed({}));
    fixed.version = file_version(fixed.library);
    if (!new_enough(fixed.version)) return std::unexpected(not_installed({fixed.version}));
    return fixed;
  }

  struct Place {
    HKEY root;
    REGSAM view;
    fs::path default_root;  // where the installer puts it unless told otherwise
  };
  const fs::path machine_root = known_folder(FOLDERID_ProgramFilesX86) / L"Microsoft" / L"EdgeWebView" / L"Application";
  const std::array<Place, 3> places{{
      {HKEY_CURRENT_USER, 0, known_folder(FOLDERID_LocalAppData) / L"Microsoft" / L"EdgeWebView" / L"Application"},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, machine_root},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, machine_root},
  }};
  std::vector<std::string> too_old;
  std::optional<Runtime> newest;
  for (const auto& place : places) {
    const std::wstring version = client_value(place.root, place.view, L"pv");
    if (version.empty()) continue;
    if (!new_enough(narrow(version))) {
      too_old.push_back(narrow(version));
      continue;
    }
    const std::wstring location = client_value(place.root, place.view, L"location");
    const fs::path root = location.empty() ? place.default_root : fs::path(location);
    Runtime installed{.library = client_library(root / version), .version = narrow(version)};
    if (!is_file(installed.library)) continue;
    // The newest of them, so that a per-user copy left behind does not keep the program off the
    // per-machine one that is kept up to date; of equal versions, the first found.
    if (!newest || compare_versions(installed.version, newest->version) == std::strong_ordering::greater) {
      newest = std::move(installed);
    }
  }
  if (newest) return *newest;
  return std::unexpected(not_installed(too_old));
}

}  // namespace

std::optional<std::strong_ordering> compare_versions(std::string_view left, std::string_view right) {
  const auto numbers = [](std::string_view text) -> std::optional<std::vector<unsigned long>> {
    std::vector<unsigned long> parts;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (true) {
      unsigned long part = 0;
      const auto [next, error] = std::from_chars(at, end, part);
      if (error != std::errc()) return std::nullopt;
      parts.push_back(part);
      if (next == end) return parts;
      if (*next != '.') return std::nullopt;
      at = next + 1;
    }
  };
  auto a = numbers(left);
  auto b = numbers(right);
  if (!a || !b) return std::nullopt;
  a->resize(std::max(a->size(), b->size()));
  b->resize(a->size());
  return *a <=> *b;
}

WebView2Loader WebView2Loader::find() {
  WebView2Loader loader;
  auto runtime = locate();
  if (!runtime) {
    loader.failure_ = runtime.error();
    return loader;
  }
  // Its own folder first for the libraries it needs, then System32. It stays loaded for the life
  // of the process: the environment's objects run its code.
  HMODULE module = LoadLibraryExW(runtime->library.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    loader.failure_ = "cannot load " + narrow(runtime->library.wstring()) + ": " + last_error_text();
    return loader;
  }
  loader.create_ = reinterpret_cast<CreateEnvironment>(  // NOLINT: GetProcAddress gives an untyped function
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (loader.create_ == nullptr) {
    loader.failure_ = narrow(runtime->library.wstring()) + " is not a WebView2 Runtime";
    return loader;
  }
  loader.version_ = std::move(runtime->version);
  loader.kind_ = runtime->kind;
  return loader;
}

std::expected<std::string, std::string> WebView2Loader::runtime_version() const {
  if (!failure_.empty()) return std::unexpected(failure_);
  return version_;
}

HRESULT WebView2Loader::create_environment(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  if (create_ == nullptr) return not_found;
  const std::wstring chosen = environment(L"WEBVIEW2_USER_DATA_FOLDER");
  // One browser process per user data folder: a running one is joined.
  return create_(true, kind_, chosen.empty() ? user_data_folder : chosen.c_str(), options, handler);
}

std::wstring missing_runtime_text() {
  return L"Dusklight cannot show its window: the Microsoft Edge WebView2 Runtime is not installed on this "
         L"computer.\n\nInstall the WebView2 Runtime (the Evergreen Bootstrapper from "
         L"https://developer.microsoft.com/microsoft-edge/webview2/), then start Dusklight again.";
}

void report_missing_runtime(const std::string& detail, const ErrorLog& log_error) {
  if (log_error) log_error("dusklight::windows", detail);
  MessageBoxW(nullptr, missing_runtime_text().c_str(), L"Dusklight", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::wstring failed_runtime_text(const std::string& detail) {
  return L"Dusklight cannot show its window: the Microsoft Edge WebView2 Runtime is installed but could not "
         L"start.\n\n" +
         widen(detail) +
         L"\n\nIts web storage folder may be in use by another program or not writable. Restart the computer or "
         L"repair the WebView2 Runtime from Settings, Apps, then start Dusklight again.";
}

void report_failed_runtime(const std::string& detail, const ErrorLog& log_error) {
  if (log_error) log_error("dusklight::windows", detail);
  MessageBoxW(nullptr, failed_runtime_text(detail).c_str(), L"Dusklight", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace dusklight::platform::windows_backend
