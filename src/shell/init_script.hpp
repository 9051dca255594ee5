#pragma once
#include <string>

#include "platform/system.hpp"

namespace dusklight::shell {

// The script the shell places in every page before the page's own: the bridge object
// window.__DUSKLIGHT__ (invoke, callbacks, the OS facts) and the hook the host delivers events to.
std::string init_script(const platform::OsInfo& os);

}  // namespace dusklight::shell
