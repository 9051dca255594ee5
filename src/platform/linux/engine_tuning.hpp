// How the host sets up WebKit for a program that spends its life hidden in the tray, and how
// programs it starts are kept out of that set-up.

#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace dusklight::platform::linux_backend {

// Before GTK starts: turns off what costs a hidden window wake-ups and memory.
void tune_web_engine();

// Programs the host starts (the default browser) get the environment the user gave us, without
// the variables tune_web_engine set for our own engine.
void untune_for_launch(GAppLaunchContext* context);

// The same environment for programs the host starts by itself (the switch hooks): this process's,
// as `name=value` entries, without the variables tune_web_engine set.
std::vector<std::string> launch_environment();

}  // namespace dusklight::platform::linux_backend
