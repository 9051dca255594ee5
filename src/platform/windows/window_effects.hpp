#pragma once
// The window materials ("mica", "tabbed", "acrylic") through the Desktop Window Manager. Which call
// a material takes depends on the Windows build: the backdrop-type attribute arrived in build
// 22523, Windows 11's first builds had an older Mica attribute of their own, and the acrylic accent
// of the window composition is there from build 17763 (Windows 10 1809).

#include <windows.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace dusklight::platform::windows_backend {

// What one window-effect request does to the window.
struct EffectCall {
  enum class Kind : std::uint8_t {
    nothing,        // the system has no such material
    backdrop_type,  // DwmSetWindowAttribute(38 "system backdrop type", value)
    legacy_mica,    // DwmSetWindowAttribute(1029, value): Mica on builds 22000 to 22522
    accent_blur,    // SetWindowCompositionAttribute(accent policy: acrylic blur behind)
  };
  Kind kind = Kind::nothing;
  DWORD value = 0;
  bool operator==(const EffectCall&) const = default;
};

constexpr DWORD backdrop_type_attribute = 38;
constexpr DWORD legacy_mica_attribute = 1029;

// The call for the first effect of `effects` that this program knows, on Windows build `build`.
// Later names are not tried when the first known one has nothing on this build.
EffectCall choose_effect(const std::vector<std::string>& effects, DWORD build);

// The two system functions behind the materials. Either may be missing (null) on an old system;
// a material that needs a missing one does nothing.
struct DwmCalls {
  HRESULT(WINAPI* set_window_attribute)(HWND, DWORD, LPCVOID, DWORD) = nullptr;
  BOOL(WINAPI* set_window_composition_attribute)(HWND, void*) = nullptr;
};

// The functions as this system has them, looked up once at run time (dwmapi.dll, user32.dll), so
// the program starts on systems that lack them.
const DwmCalls& system_dwm_calls();

// Applies what choose_effect picks for this system's build. A material the system lacks does
// nothing and is not an error; an error is a call the system refused.
std::expected<void, std::string> apply_window_effects(HWND window, const std::vector<std::string>& effects, DWORD build,
                                                      const DwmCalls& calls);

}  // namespace dusklight::platform::windows_backend
