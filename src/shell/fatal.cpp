#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace dusklight::shell {

void fatal(std::string_view message, int status) {
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // Other threads may be mid-task and GTK holds native resources: leave without running
  // destructors that could block or touch them.
  std::_Exit(status);
}

}  // namespace dusklight::shell
