// Dusklight: switches the desktop between light and dark at the start and end of day-time.

#include <filesystem>
#include <string>
#include <vector>

#include "app/assembly.hpp"
#include "platform/system.hpp"
#include "shell/fatal.hpp"
#include "shell/runtime.hpp"

#ifdef _WIN32
// Windows builds enter at wmain (-municode): the arguments come as UTF-16 and are read as UTF-8.
int wmain(int argc, wchar_t** argv) {
  dusklight::platform::limit_library_search();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const auto text = std::filesystem::path(argv[i]).u8string();
    args.emplace_back(text.begin(), text.end());
  }
#else
int main(int argc, char** argv) {
  dusklight::platform::limit_library_search();
  const std::vector<std::string> args(argv, argv + argc);
#endif
  // The process-wide runtime: the UI thread keeps it as its current runtime for the life of the
  // process, so its handlers can start tasks and timers on it.
  auto runtime = dusklight::shell::AsyncRuntime::create();
  if (!runtime) dusklight::shell::fatal(runtime.error());
  const dusklight::shell::AsyncRuntime::Enter enter(**runtime);
  return dusklight::app::run(args);
}
