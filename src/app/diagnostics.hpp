#pragma once
// The program's own progress and failure lines, on standard output and standard error (not the
// log). Each line goes out in one write, so lines of concurrent work never interleave.

#include <cstdio>
#include <string>
#include <string_view>

namespace dusklight::app {

// A progress line; flushed at once, so a terminal or a test reads it as it comes.
inline void say(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// A failure line: `prefix` followed by the error.
inline void complain(std::string_view prefix, std::string_view error) {
  const std::string line = std::string(prefix) + std::string(error) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace dusklight::app
