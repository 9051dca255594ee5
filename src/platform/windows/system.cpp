// Windows facts, known folders and a thread with a chosen stack size.

#include "platform/system.hpp"

// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <process.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/windows/os_version.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform {

namespace windows_backend {

OsVersion os_version() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get_version = ntdll != nullptr
                               ? reinterpret_cast<RtlGetVersionFunction>(  // NOLINT: the documented way to reach it
                                     reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                               : nullptr;
  if (get_version == nullptr || get_version(&info) != 0) return {};
  return {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

namespace {

std::expected<std::filesystem::path, std::string> known_folder(const KNOWNFOLDERID& id, const char* what) {
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw);
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> path(raw, &CoTaskMemFree);
  if (FAILED(result) || raw == nullptr) {
    return std::unexpected(std::string("cannot find the ") + what +
                           " folder: " + error_text(static_cast<DWORD>(result)));
  }
  return std::filesystem::path(raw);
}

}  // namespace
}  // namespace windows_backend

OsInfo os_info() {
  const auto version = windows_backend::os_version();
  return {"windows",
          std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.build)};
}

std::expected<std::filesystem::path, std::string> local_data_folder() {
  return windows_backend::known_folder(FOLDERID_LocalAppData, "local application data");
}

std::expected<std::filesystem::path, std::string> roaming_data_folder() {
  return windows_backend::known_folder(FOLDERID_RoamingAppData, "roaming application data");
}

// "\logs" at the root of the current directory's drive: D:\logs when started from D:\work, and
// \\server\share\logs when started from a network share.
std::expected<std::filesystem::path, std::string> log_folder_target(std::string_view /*identifier*/) {
  std::error_code error;
  const auto current = std::filesystem::current_path(error);
  if (error) return std::unexpected("cannot read the current directory: " + error.message());
  return current.root_path() / "logs";
}

void limit_library_search() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

void attach_parent_console() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS) == FALSE) return;
  FILE* reopened = nullptr;
  freopen_s(&reopened, "CONOUT$", "w", stdout);
  freopen_s(&reopened, "CONOUT$", "w", stderr);
}

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  auto start = [](void* data) -> unsigned {
    (*static_cast<const std::function<void()>*>(data))();
    return 0;
  };
  // The size is the stack's reserve, not the initial commit: the thread can grow to it.
  const auto raw =
      _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), start, const_cast<std::function<void()>*>(&body),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (raw == 0) return std::unexpected(std::string("cannot create the thread: ") + std::strerror(errno));
  const windows_backend::UniqueHandle thread(reinterpret_cast<HANDLE>(raw));
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace dusklight::platform
