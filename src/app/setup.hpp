#pragma once
#include <expected>
#include <string>

#include "platform/window.hpp"
#include "shell/application.hpp"

namespace dusklight::app {

// Runs once on the UI thread after the shell created the window `main`: gives the window its
// start-up presentation (hidden, not on top, the Mica material, a shadow), builds the tray, and
// starts the page's life beside the host. A failing window step ends the process; a tray error
// is returned.
std::expected<void, std::string> setup(shell::Application& app);

// Brings the first window forward for the user's `activation` (the tray click or the later launch
// that asked): shown, un-minimized, focused. A page that sleeps is loaded first and the window
// comes up once it has drawn.
void show_main_window(shell::Application& app, const platform::Activation& activation = {});

// The steps of a show, now: shown, un-minimized, focused. Each step runs whatever happened to the
// one before; failures go to standard error.
void bring_forward(shell::Application& app, const platform::Activation& activation);

}  // namespace dusklight::app
