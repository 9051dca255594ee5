// Start with Windows through the current user's Run entries; opening addresses with ShellExecute.
//
// Enabling writes two values named after the program:
//  - HKCU\...\CurrentVersion\Run: the executable's full path in double quotes, then one space (the
//    launch arguments, of which there are none, would follow it). The quotes keep a path with
//    spaces, such as C:\Program Files\..., from being read as a shorter program plus arguments.
//  - HKCU\...\Explorer\StartupApproved\Run: 12 bytes, the first 2 and the rest 0, the mark the
//    Explorer start-up list (Task Manager's Startup page) reads as "enabled".
// Disabling deletes both values. The entry counts as on when the Run value starts this very
// executable and its approval does not say "disabled": a Run value that names another file (the
// program was moved, or downloaded again elsewhere) starts nothing of ours at logon; the
// approval's first byte is odd when the user switched the program off in Task Manager, and a
// missing approval means Explorer never saw it switched off.

// windows.h comes before the other system headers, which build on it.
#include <windows.h>

#include <shellapi.h>

#include <array>
#include <cwchar>
#include <string_view>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/windows/win32.hpp"

namespace dusklight::platform {

namespace {

using windows_backend::UniqueKey;

constexpr const wchar_t* run_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* approved_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr std::array<BYTE, 12> approved_enabled{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::string status_text(const char* what, LSTATUS status) {
  return std::string(what) + ": " + windows_backend::error_text(static_cast<DWORD>(status));
}

std::string open_error(const wchar_t* path, LSTATUS status) {
  return status_text(("cannot open HKCU\\" + windows_backend::narrow(path)).c_str(), status);
}

// Opens (creating when missing) a key of the current user with the set-value right only.
std::expected<UniqueKey, std::string> open_for_setting(const wchar_t* path) {
  HKEY raw = nullptr;
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr);
  if (status != ERROR_SUCCESS) {
    return std::unexpected(open_error(path, status));
  }
  return UniqueKey(raw);
}

// The program a Run value starts: the quoted part when it begins with a quote, otherwise
// everything up to the first space.
std::wstring_view program_of(std::wstring_view command) {
  if (command.starts_with(L'"')) {
    command.remove_prefix(1);
    return command.substr(0, command.find(L'"'));
  }
  return command.substr(0, command.find(L' '));
}

class RunEntry final : public AutostartEntry {
 public:
  explicit RunEntry(const std::string& name) : name_(windows_backend::widen(name)) {}

  std::expected<void, std::string> enable() override {
    const std::wstring executable = windows_backend::own_executable();
    if (executable.empty()) {
      return std::unexpected("cannot find this program's executable: " + windows_backend::last_error_text());
    }
    const std::wstring command = L"\"" + executable + L"\" ";

    auto run = open_for_setting(run_key);
    if (!run) return std::unexpected(run.error());
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    LSTATUS status =
        RegSetValueExW(run->get(), name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    if (status != ERROR_SUCCESS) return std::unexpected(status_text("cannot write the Run entry", status));

    auto approved = open_for_setting(approved_key);
    if (!approved) return std::unexpected(approved.error());
    status = RegSetValueExW(approved->get(), name_.c_str(), 0, REG_BINARY, approved_enabled.data(),
                            static_cast<DWORD>(approved_enabled.size()));
    if (status != ERROR_SUCCESS) return std::unexpected(status_text("cannot write the start-up approval", status));
    return {};
  }

  // Deleting a value needs only the set-value right; a key or value that is already gone is fine.
  std::expected<void, std::string> disable() override {
    for (const wchar_t* path : {run_key, approved_key}) {
      HKEY raw = nullptr;
      LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_SET_VALUE, &raw);
      if (status == ERROR_FILE_NOT_FOUND) continue;
      if (status != ERROR_SUCCESS) {
        return std::unexpected(open_error(path, status));
      }
      const UniqueKey key(raw);
      status = RegDeleteValueW(key.get(), name_.c_str());
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return std::unexpected(status_text("cannot delete the start-up entry", status));
      }
    }
    return {};
  }

  std::expected<bool, std::string> is_enabled() override {
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, run_key, name_.c_str(), RRF_RT_REG_SZ, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return std::unexpected(status_text("cannot read the Run entry", status));
    std::wstring command(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(command.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_CURRENT_USER, run_key, name_.c_str(), RRF_RT_REG_SZ, &type, command.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return std::unexpected(status_text("cannot read the Run entry", status));
    command.resize(std::wcslen(command.c_str()));
    const std::wstring executable = windows_backend::own_executable();
    const std::wstring_view program = program_of(command);
    // File names compare as the file system does: without regard to case.
    if (executable.empty() || CompareStringOrdinal(program.data(), static_cast<int>(program.size()), executable.c_str(),
                                                   static_cast<int>(executable.size()), TRUE) != CSTR_EQUAL) {
      return false;
    }

    std::vector<BYTE> approval(64);
    size = static_cast<DWORD>(approval.size());
    status =
        RegGetValueW(HKEY_CURRENT_USER, approved_key, name_.c_str(), RRF_RT_REG_BINARY, &type, approval.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return std::unexpected(status_text("cannot read the start-up approval", status));
    return size == 0 || (approval[0] & 1U) == 0;
  }

 private:
  std::wstring name_;
};

}  // namespace

std::unique_ptr<AutostartEntry> make_autostart_entry(const std::string& name) {
  return std::make_unique<RunEntry>(name);
}

// The address goes to ShellExecute as a document to open, never through a command interpreter.
std::expected<void, std::string> open_url(const std::string& url) {
  const std::wstring wide = windows_backend::widen(url);
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values of 32 or less are errors.
  if (result <= 32) return std::unexpected("cannot open " + url + ": " + windows_backend::error_text(GetLastError()));
  return {};
}

}  // namespace dusklight::platform
