#pragma once
// Small pieces every part of the Windows backend uses: UTF-8 <-> UTF-16, the text of a Win32 error
// code, and owners for the handles the backend holds.

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dusklight::platform::windows_backend {

// UTF-8 to UTF-16. Invalid sequences become U+FFFD rather than failing: a caption or tooltip with
// a bad byte is still shown.
inline std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
  return wide;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

// Memory the system allocated for us with LocalAlloc (FormatMessageW, CommandLineToArgvW, ...).
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

// "The system cannot find the file specified. (error 2)"
inline std::string error_text(DWORD code) {
  wchar_t* raw = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const LocalMemory<wchar_t> message(raw);
  std::wstring text = length > 0 && message ? std::wstring(message.get(), length) : std::wstring();
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  std::string result = narrow(text);
  if (!result.empty()) result += ' ';
  return result + "(error " + std::to_string(code) + ")";
}

// The error text of the calling thread's last error.
inline std::string last_error_text() { return error_text(GetLastError()); }

// Owns one handle and releases it with `Release` when it goes out of scope.
template <typename Handle, auto Release, Handle Empty = Handle{}>
class Unique {
 public:
  Unique() = default;
  explicit Unique(Handle handle) : handle_(handle) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : handle_(std::exchange(other.handle_, Empty)) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, Empty));
    return *this;
  }
  ~Unique() { reset(); }

  [[nodiscard]] Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Empty; }
  void reset(Handle handle = Empty) {
    if (handle_ != Empty) Release(handle_);
    handle_ = handle;
  }
  Handle release() { return std::exchange(handle_, Empty); }

 private:
  Handle handle_ = Empty;
};

using UniqueKey = Unique<HKEY, &RegCloseKey>;
using UniqueHandle = Unique<HANDLE, &CloseHandle>;
using UniqueWindow = Unique<HWND, &DestroyWindow>;
using UniqueMenu = Unique<HMENU, &DestroyMenu>;
using UniqueIcon = Unique<HICON, &DestroyIcon>;
using UniqueBitmap = Unique<HBITMAP, &DeleteObject>;

// Registers a window class of this module; registering one that exists already is fine.
inline std::expected<void, std::string> register_window_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = name;
  if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected("cannot register the window class " + narrow(name) + ": " + last_error_text());
  }
  return {};
}

// For a window procedure: the object whose address was given to CreateWindowExW, kept in the
// window's user data from WM_NCCREATE on; null before that and after the owner cleared it.
template <typename Owner>
Owner* window_owner(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  return reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// This process's user as the token tells it: a TOKEN_USER in a buffer, empty when it cannot be read.
inline std::vector<BYTE> token_user() {
  HANDLE raw = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == FALSE) return {};
  const UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) == FALSE) return {};
  return buffer;
}

// The executable of this process.
inline std::wstring own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace dusklight::platform::windows_backend
