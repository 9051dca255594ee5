// Dusklight: switches the desktop between light and dark at the start and end of day-time.

#include "app/assembly.hpp"
#include "shell/fatal.hpp"
#include "shell/runtime.hpp"

#ifdef _WIN32
// Windows builds enter at wmain (-municode); the program reads no command line either way.
int wmain() {
#else
int main() {
#endif
  // The process-wide runtime: the UI thread keeps it as its current runtime for the life of the
  // process, so its handlers can start tasks and timers on it.
  auto runtime = dusklight::shell::AsyncRuntime::create();
  if (!runtime) dusklight::shell::fatal(runtime.error());
  const dusklight::shell::AsyncRuntime::Enter enter(**runtime);
  return dusklight::app::run();
}
