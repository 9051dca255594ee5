#pragma once
// The Windows colour-mode store, with the registry calls it makes passed in, so a test can watch
// every key it opens being closed again.

#include <windows.h>

#include <memory>

#include "platform/colour_mode.hpp"

namespace dusklight::platform::windows_backend {

struct RegistryCalls {
  decltype(&RegOpenKeyExW) open = &RegOpenKeyExW;
  decltype(&RegSetValueExW) set = &RegSetValueExW;
  decltype(&RegCloseKey) close = &RegCloseKey;
};

// The per-user colour mode under HKCU\...\Themes\Personalize, announced as "ImmersiveColorSet".
std::unique_ptr<ColourModeStore> make_registry_colour_mode_store(RegistryCalls calls);

}  // namespace dusklight::platform::windows_backend
