#pragma once
// What the Windows tests share: starting the helper programs, reading `reg query`, pumping this
// thread's messages, and a per-user registry key the test owns.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/windows/win32.hpp"

namespace dusklight::windows_tests {

using platform::windows_backend::narrow;
using platform::windows_backend::UniqueHandle;
using platform::windows_backend::widen;

// A helper program built beside the tests (tests/host/windows/helpers/).
inline std::wstring helper_path(const wchar_t* name) {
  std::wstring path = platform::windows_backend::own_executable();
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + L"helpers\\" + name + L".exe";
}

struct Started {
  UniqueHandle process;
  UniqueHandle output;  // the read end of its standard output, when captured
};

// Starts `command_line`, in `cwd` when given, with its standard output on a pipe when `capture`.
inline Started start(const std::wstring& command_line, const std::wstring& cwd = {}, bool capture = false) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (capture) {
    CreatePipe(&read, &write, &inherit, 0);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION info{};
  std::wstring mutable_line = command_line;
  const BOOL created = CreateProcessW(nullptr, mutable_line.data(), nullptr, nullptr, capture ? TRUE : FALSE, 0,
                                      nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
  if (write != nullptr) CloseHandle(write);
  if (created == FALSE) {
    if (read != nullptr) CloseHandle(read);
    return {};
  }
  CloseHandle(info.hThread);
  return {UniqueHandle(info.hProcess), UniqueHandle(read)};
}

// Everything on a pipe until its writer closes it.
inline std::string read_all(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) != FALSE && got > 0) text.append(buffer, got);
  return text;
}

// Waits for the process to end; its exit status, or -1 when it did not end in time.
inline int wait_exit(HANDLE process, DWORD timeout_ms = 30000) {
  if (WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) return -1;
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  return static_cast<int>(status);
}

// What `reg query ARGS` prints, as Windows' own tool reads the registry.
inline std::string reg_query(const std::wstring& args) {
  auto started = start(L"reg.exe query " + args, {}, true);
  if (!started.process) return "cannot start reg.exe";
  std::string text = read_all(started.output.get());
  wait_exit(started.process.get());
  return text;
}

// Dispatches this thread's messages until `done` holds or the time is up; whether it held.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// Every text of the dialog's controls, one after the other, each with a newline.
inline std::string dialog_text(HWND dialog) {
  std::wstring text;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t buffer[1024] = {};
        GetWindowTextW(child, buffer, 1024);
        *reinterpret_cast<std::wstring*>(data) += std::wstring(buffer) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return narrow(text);
}

}  // namespace dusklight::windows_tests
