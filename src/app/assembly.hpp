#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/application.hpp"
#include "shell/single_instance.hpp"

namespace dusklight::app {

// The shell's facilities in the order they start: a later one may rely on an earlier one (the
// single-instance hand-over is logged, for one). `instance` is the claim the program took at its
// start; without one, the single-instance facility claims when it starts.
std::vector<shell::Facility> facilities(const std::shared_ptr<shell::SingleInstance>& instance = nullptr);

// Reads the command line (`args`, the program's name first); with no option, assembles the
// program on the shell and runs it. Returns the exit status. The calling thread becomes the UI
// thread and must have entered the process-wide async runtime.
int run(const std::vector<std::string>& args);

}  // namespace dusklight::app
