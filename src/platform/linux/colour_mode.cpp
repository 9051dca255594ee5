// The colour mode on a GNOME-style desktop: the GSettings keys that GNOME's own Settings writes.
// "color-scheme" is what current toolkits and portals follow; "gtk-theme" moves GTK3 programs that
// only know their theme's light and dark variants.

#include "platform/colour_mode.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <vector>

#include "platform/linux/gobject.hpp"

namespace dusklight::platform {

namespace {

using linux_backend::GObjectPtr;

constexpr const char* interface_schema = "org.gnome.desktop.interface";
constexpr std::string_view color_scheme_key = "color-scheme";
constexpr std::string_view gtk_theme_key = "gtk-theme";
constexpr std::string_view dark_suffix = "-dark";

struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};

bool theme_installed(const std::string& name) {
  // Themes compiled into GTK3 itself.
  if (name == "Adwaita" || name == "Adwaita-dark" || name == "HighContrast" || name == "HighContrastInverse") {
    return true;
  }
  std::vector<std::filesystem::path> roots = {std::filesystem::path(g_get_user_data_dir()) / "themes",
                                              std::filesystem::path(g_get_home_dir()) / ".themes"};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    roots.push_back(std::filesystem::path(*dir) / "themes");
  }
  std::error_code error;
  for (const auto& root : roots) {
    if (std::filesystem::is_directory(root / name / "gtk-3.0", error)) return true;
  }
  return false;
}

// The light or dark variant of a theme, by the "-dark" naming convention.
std::string theme_variant(const std::string& current, bool light) {
  const bool is_dark = current.ends_with(dark_suffix);
  if (light) return is_dark ? current.substr(0, current.size() - dark_suffix.size()) : current;
  return is_dark ? current : current + std::string(dark_suffix);
}

class GSettingsColourModeStore final : public ColourModeStore {
 public:
  [[nodiscard]] std::array<std::string_view, 2> value_names() const override {
    return {color_scheme_key, gtk_theme_key};
  }

  std::expected<void, std::string> set_value(std::string_view name, std::uint32_t data) override {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    const std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
        source != nullptr ? g_settings_schema_source_lookup(source, interface_schema, TRUE) : nullptr);
    if (!schema) return std::unexpected(std::string("Failed to open settings schema ") + interface_schema);
    const std::string key(name);
    if (!g_settings_schema_has_key(schema.get(), key.c_str())) {
      return std::unexpected("Failed to open settings key " + std::string(interface_schema) + " " + key);
    }
    const GObjectPtr<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    if (!g_settings_is_writable(settings.get(), key.c_str())) {
      return std::unexpected("Failed to set settings value: " + key + " is not writable");
    }

    const bool light = data != 0;
    std::string value;
    if (name == color_scheme_key) {
      value = light ? "default" : "prefer-dark";
    } else {
      linux_backend::GCharPtr current(g_settings_get_string(settings.get(), key.c_str()));
      value = theme_variant(current.get(), light);
      // A theme without the other variant installed is left as it is.
      if (value == current.get() || !theme_installed(value)) return {};
    }
    if (!g_settings_set_string(settings.get(), key.c_str(), value.c_str())) {
      return std::unexpected("Failed to set settings value: " + key + " refused \"" + value + "\"");
    }
    return {};
  }

  // Waits until the writes have reached the settings store; running programs follow its change
  // notices.
  void broadcast_change() override { g_settings_sync(); }
};

}  // namespace

std::unique_ptr<ColourModeStore> make_colour_mode_store() { return std::make_unique<GSettingsColourModeStore>(); }

}  // namespace dusklight::platform
