#pragma once
#include <string_view>

namespace dusklight::shell {

// Ends the process after writing `message` and a line end to standard error. Used only for the
// failures that must stop the program; nothing goes to the log for them.
[[noreturn]] void fatal(std::string_view message, int status = 1);

}  // namespace dusklight::shell
