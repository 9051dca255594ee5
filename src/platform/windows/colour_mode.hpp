#pragma once
// The Windows colour-mode store, with the registry calls it makes passed in, so a test can watch
// every key it opens being closed again.

#include <windows.h>

#include <memory>
#include <optional>

#include "platform/colour_mode.hpp"

namespace dusklight::platform::windows_backend {

struct RegistryCalls {
  decltype(&RegOpenKeyExW) open = &RegOpenKeyExW;
  decltype(&RegSetValueExW) set = &RegSetValueExW;
  decltype(&RegCloseKey) close = &RegCloseKey;
};

// The per-user colour mode under HKCU\...\Themes\Personalize, announced as "ImmersiveColorSet".
std::unique_ptr<ColourModeStore> make_registry_colour_mode_store(RegistryCalls calls);

// Whether a WM_SETTINGCHANGE's area (its lParam) is the colour mode's announcement.
bool is_colour_mode_change(LPARAM area);

// The applications' mode as the registry holds it now: true for dark; none when it cannot be read.
std::optional<bool> apps_mode_is_dark();

}  // namespace dusklight::platform::windows_backend
