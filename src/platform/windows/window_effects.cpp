#include "platform/windows/window_effects.hpp"

#include "platform/windows/win32.hpp"

namespace dusklight::platform::windows_backend {

namespace {

constexpr DWORD backdrop_builds = 22523;
constexpr DWORD windows11_first_build = 22000;
constexpr DWORD acrylic_accent_first_build = 17763;

// Values of the system-backdrop-type attribute.
constexpr DWORD backdrop_main_window = 2;
constexpr DWORD backdrop_transient_window = 3;
constexpr DWORD backdrop_tabbed_window = 4;

// The window-composition data that carries an accent policy (undocumented, stable since Windows 10).
constexpr DWORD accent_acrylic_blur_behind = 4;
constexpr DWORD composition_accent_policy = 19;
struct AccentPolicy {
  DWORD accent_state;
  DWORD accent_flags;
  DWORD gradient_colour;  // ABGR tint; none asked for
  DWORD animation_id;
};
struct CompositionData {
  DWORD attribute;
  void* data;
  SIZE_T size;
};

}  // namespace

EffectCall choose_effect(const std::vector<std::string>& effects, DWORD build) {
  for (const auto& effect : effects) {
    if (effect == "mica") {
      if (build >= backdrop_builds) return {EffectCall::Kind::backdrop_type, backdrop_main_window};
      if (build >= windows11_first_build) return {EffectCall::Kind::legacy_mica, 1};
      return {};
    }
    if (effect == "tabbed") {
      if (build >= backdrop_builds) return {EffectCall::Kind::backdrop_type, backdrop_tabbed_window};
      return {};
    }
    if (effect == "acrylic") {
      if (build >= backdrop_builds) return {EffectCall::Kind::backdrop_type, backdrop_transient_window};
      if (build >= acrylic_accent_first_build) return {EffectCall::Kind::accent_blur, accent_acrylic_blur_behind};
      return {};
    }
  }
  return {};
}

const DwmCalls& system_dwm_calls() {
  static const DwmCalls calls = [] {
    DwmCalls found;
    // dwmapi.dll stays loaded for the life of the process, as the functions found in it are kept.
    if (HMODULE dwmapi = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); dwmapi != nullptr) {
      found.set_window_attribute = reinterpret_cast<decltype(found.set_window_attribute)>(
          reinterpret_cast<void*>(GetProcAddress(dwmapi, "DwmSetWindowAttribute")));
    }
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll"); user32 != nullptr) {
      found.set_window_composition_attribute = reinterpret_cast<decltype(found.set_window_composition_attribute)>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetWindowCompositionAttribute")));
    }
    return found;
  }();
  return calls;
}

std::expected<void, std::string> apply_window_effects(HWND window, const std::vector<std::string>& effects, DWORD build,
                                                      const DwmCalls& calls) {
  const EffectCall call = choose_effect(effects, build);
  switch (call.kind) {
    case EffectCall::Kind::nothing:
      return {};
    case EffectCall::Kind::backdrop_type:
    case EffectCall::Kind::legacy_mica: {
      if (calls.set_window_attribute == nullptr) return {};
      const DWORD attribute =
          call.kind == EffectCall::Kind::backdrop_type ? backdrop_type_attribute : legacy_mica_attribute;
      const HRESULT result = calls.set_window_attribute(window, attribute, &call.value, sizeof(call.value));
      if (FAILED(result)) {
        return std::unexpected("cannot set the window material: " + error_text(static_cast<DWORD>(result)));
      }
      return {};
    }
    case EffectCall::Kind::accent_blur: {
      if (calls.set_window_composition_attribute == nullptr) return {};
      AccentPolicy policy{call.value, 0, 0, 0};
      CompositionData data{composition_accent_policy, &policy, sizeof(policy)};
      if (calls.set_window_composition_attribute(window, &data) == FALSE) {
        return std::unexpected("cannot set the window material: " + last_error_text());
      }
      return {};
    }
  }
  return {};
}

}  // namespace dusklight::platform::windows_backend
