#pragma once

#include <vector>

#include "shell/application.hpp"

namespace dusklight::app {

// The shell's facilities in the order they start: a later one may rely on an earlier one (the
// single-instance hand-over is logged, for one).
std::vector<shell::Facility> facilities();

// Assembles the program on the shell and runs it; returns the exit status. The calling thread
// becomes the UI thread and must have entered the process-wide async runtime.
int run();

}  // namespace dusklight::app
