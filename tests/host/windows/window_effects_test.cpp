// The window materials by Windows build. Wine's DWM accepts every attribute without doing anything,
// so the choice is proven against recording calls, and the real functions only to be callable.
#include "platform/windows/window_effects.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

using platform::windows_backend::apply_window_effects;
using platform::windows_backend::choose_effect;
using platform::windows_backend::DwmCalls;
using Kind = platform::windows_backend::EffectCall::Kind;

TEST(WindowsEffects, ChoiceByBuild) {
  const struct {
    std::vector<std::string> effects;
    DWORD build;
    Kind kind;
    DWORD value;
  } cases[] = {
      {{"mica"}, 22631, Kind::backdrop_type, 2},
      {{"mica"}, 22523, Kind::backdrop_type, 2},
      {{"mica"}, 22522, Kind::legacy_mica, 1},
      {{"mica"}, 22000, Kind::legacy_mica, 1},
      {{"mica"}, 21999, Kind::nothing, 0},
      {{"mica"}, 19045, Kind::nothing, 0},
      {{"tabbed"}, 22523, Kind::backdrop_type, 4},
      {{"tabbed"}, 22522, Kind::nothing, 0},
      {{"acrylic"}, 22523, Kind::backdrop_type, 3},
      {{"acrylic"}, 22000, Kind::accent_blur, 4},
      {{"acrylic"}, 17763, Kind::accent_blur, 4},
      {{"acrylic"}, 17762, Kind::nothing, 0},
      {{"blur", "acrylic"}, 22631, Kind::backdrop_type, 3},  // unknown names are passed over
      {{"tabbed", "mica"}, 22000, Kind::nothing, 0},         // the first known name decides
      {{}, 22631, Kind::nothing, 0},
  };
  for (const auto& test : cases) {
    const auto call = choose_effect(test.effects, test.build);
    EXPECT_EQ(call.kind, test.kind) << test.effects.size() << " effects, build " << test.build;
    EXPECT_EQ(call.value, test.value) << test.effects.size() << " effects, build " << test.build;
  }
}

struct Recorded {
  static inline std::vector<std::pair<DWORD, DWORD>> attributes;
  static inline std::vector<DWORD> accents;
  static inline HRESULT answer = S_OK;

  static HRESULT WINAPI set_attribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
    attributes.emplace_back(attribute, size == sizeof(DWORD) ? *static_cast<const DWORD*>(value) : 0xDEAD);
    return answer;
  }
  // The composition data: attribute 19 (accent policy), then a pointer to the policy, whose first
  // member is the accent state.
  static BOOL WINAPI set_composition(HWND, void* data) {
    struct Data {
      DWORD attribute;
      const DWORD* policy;
      SIZE_T size;
    };
    const auto* composition = static_cast<const Data*>(data);
    accents.push_back(composition->attribute == 19 && composition->size == 4 * sizeof(DWORD) ? *composition->policy
                                                                                             : 0xDEAD);
    return TRUE;
  }
};

TEST(WindowsEffects, AppliesTheChosenCallAndOnlyThat) {
  const DwmCalls calls{&Recorded::set_attribute, &Recorded::set_composition};
  HWND window = reinterpret_cast<HWND>(0x1234);
  Recorded::attributes.clear();
  Recorded::accents.clear();

  EXPECT_TRUE(apply_window_effects(window, {"mica"}, 22631, calls));
  EXPECT_TRUE(apply_window_effects(window, {"mica"}, 22000, calls));
  EXPECT_TRUE(apply_window_effects(window, {"acrylic"}, 19045, calls));
  EXPECT_TRUE(apply_window_effects(window, {"mica"}, 19045, calls));  // Windows 10: nothing
  EXPECT_EQ(Recorded::attributes, (std::vector<std::pair<DWORD, DWORD>>{{38, 2}, {1029, 1}}));
  EXPECT_EQ(Recorded::accents, std::vector<DWORD>{4});

  Recorded::answer = E_INVALIDARG;
  EXPECT_FALSE(apply_window_effects(window, {"tabbed"}, 22631, calls));
  Recorded::answer = S_OK;

  // A system without the functions has no materials; that is not an error.
  EXPECT_TRUE(apply_window_effects(window, {"mica"}, 22631, DwmCalls{}));
  EXPECT_TRUE(apply_window_effects(window, {"acrylic"}, 19045, DwmCalls{}));
}

TEST(WindowsEffects, SystemFunctionsAreFoundAndAcceptARealWindow) {
  const auto& calls = platform::windows_backend::system_dwm_calls();
  EXPECT_NE(calls.set_window_attribute, nullptr);
  HWND window = CreateWindowExW(0, L"STATIC", L"effects", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  const auto applied = apply_window_effects(window, {"mica"}, 22631, calls);
  EXPECT_TRUE(applied.has_value()) << applied.error();
  DestroyWindow(window);
}

}  // namespace
}  // namespace dusklight::windows_tests
