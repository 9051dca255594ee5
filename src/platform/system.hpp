#pragma once
// Facts about the system and the user's folders, and a thread with a chosen stack size.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace dusklight::platform {

struct OsInfo {
  std::string platform;  // "windows", "linux"
  std::string version;   // "10.0.22631", the kernel release, ...
};
OsInfo os_info();

// Per-user folders: local application data (logs, web storage) and roaming application data
// (settings that travel with the user, such as the window-position store).
std::expected<std::filesystem::path, std::string> local_data_folder();
std::expected<std::filesystem::path, std::string> roaming_data_folder();

// The folder of the log's folder target: "\logs" at the root of the current directory's drive on
// Windows; a per-user state folder under the identifier elsewhere.
std::expected<std::filesystem::path, std::string> log_folder_target(std::string_view identifier);

// Gives a command-line launch somewhere to write: a Windows program without a console of its own
// writes to the console of the shell that started it, unless its output goes elsewhere already.
// Nothing to do elsewhere.
void attach_parent_console();

// Called first thing in the process, before any library is loaded by name: on Windows, libraries
// are then looked for in System32 only, never in the program's own folder or the working
// directory, where a planted file of the same name would be taken (the system libraries outside
// the KnownDLLs are delay-loaded for this, cmake/windows.cmake). Nothing to do elsewhere.
void limit_library_search();

// Runs `body` on a new thread with the given stack size and waits for it to end. An error means the
// thread could not be created.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace dusklight::platform
