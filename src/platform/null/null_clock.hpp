#pragma once
// The null platform's clock watch: nothing changes by itself; a test raises a change or a notice
// for the watch the program holds, on the calling thread (the null loop's UI thread in tests).

#include <string>

#include "platform/clock.hpp"

namespace dusklight::platform::null_backend {

// False when no watch is alive.
bool raise_clock_change(ClockChange change);
bool raise_clock_notice(const std::string& text);

}  // namespace dusklight::platform::null_backend
