// The Windows colour mode: two DWORDs of the current user's Personalize key, then the
// "ImmersiveColorSet" setting-change broadcast that Explorer, the taskbar and running programs
// redraw on.

#include "platform/windows/colour_mode.hpp"

#include <array>
#include <string>
#include <string_view>

#include "platform/windows/win32.hpp"

namespace dusklight::platform {

namespace windows_backend {
namespace {

constexpr const wchar_t* personalize_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t* change_area = L"ImmersiveColorSet";
constexpr UINT broadcast_timeout_ms = 1000;

class RegistryColourModeStore final : public ColourModeStore {
 public:
  explicit RegistryColourModeStore(RegistryCalls calls) : calls_(calls) {}

  [[nodiscard]] std::array<std::string_view, 2> value_names() const override {
    return {"SystemUsesLightTheme", "AppsUseLightTheme"};
  }

  // The key is opened with the set-value right only and never created: a desktop without it has
  // no colour mode to switch.
  std::expected<void, std::string> set_value(std::string_view name, std::uint32_t data) override {
    HKEY raw = nullptr;
    const LSTATUS opened = calls_.open(HKEY_CURRENT_USER, personalize_key, 0, KEY_SET_VALUE, &raw);
    if (opened != ERROR_SUCCESS) {
      return std::unexpected("Failed to open registry key. Error code: " + std::to_string(opened));
    }
    const KeyCloser key{raw, calls_.close};

    // REG_DWORD data is the value's four bytes, least significant first.
    const std::array<BYTE, 4> bytes{static_cast<BYTE>(data & 0xFFU), static_cast<BYTE>((data >> 8) & 0xFFU),
                                    static_cast<BYTE>((data >> 16) & 0xFFU), static_cast<BYTE>(data >> 24)};
    const std::wstring value_name = widen(name);
    const LSTATUS set = calls_.set(raw, value_name.c_str(), 0, REG_DWORD, bytes.data(), bytes.size());
    if (set != ERROR_SUCCESS) {
      return std::unexpected("Failed to set registry value. Error code: " + std::to_string(set));
    }
    return {};
  }

  // Waits for every top-level window to take the message, except hung ones, for at most a second;
  // the outcome is not examined.
  void broadcast_change() override {
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(change_area), SMTO_ABORTIFHUNG,
                        broadcast_timeout_ms, nullptr);
  }

  [[nodiscard]] std::expected<bool, std::string> is_dark() const override {
    if (const auto dark = apps_mode_is_dark()) return *dark;
    return std::unexpected("Failed to read registry value AppsUseLightTheme");
  }

 private:
  // Closes the opened key on every path out of set_value, through the calls given.
  struct KeyCloser {
    KeyCloser(HKEY opened, decltype(&RegCloseKey) closer) : key(opened), close(closer) {}
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;
    ~KeyCloser() { close(key); }
    HKEY key;
    decltype(&RegCloseKey) close;
  };

  RegistryCalls calls_;
};

}  // namespace

std::unique_ptr<ColourModeStore> make_registry_colour_mode_store(RegistryCalls calls) {
  return std::make_unique<RegistryColourModeStore>(calls);
}

bool is_colour_mode_change(LPARAM area) {
  const auto* text = reinterpret_cast<const wchar_t*>(area);
  return text != nullptr && std::wstring_view(text) == change_area;
}

std::optional<bool> apps_mode_is_dark() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, personalize_key, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value == 0;
}

}  // namespace windows_backend

std::unique_ptr<ColourModeStore> make_colour_mode_store(std::string_view) {
  return windows_backend::make_registry_colour_mode_store({});
}

}  // namespace dusklight::platform
