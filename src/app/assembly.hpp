#pragma once

namespace dusklight::app {

// Assembles the program on the shell and runs it; returns the exit status. The calling thread
// becomes the UI thread and must have entered the process-wide async runtime.
int run();

}  // namespace dusklight::app
