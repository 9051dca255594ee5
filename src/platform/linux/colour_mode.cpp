// The colour mode on a Linux desktop: each desktop reads its own settings, so the store writes
// what the running one follows. Two values make a switch:
//  - "color-scheme", GNOME's interface key, which current toolkits and the desktop portal's GTK
//    back end follow; written on every desktop whose machine has the schema (Cinnamon's own
//    portal key as well where it exists);
//  - the desktop's theme: the GTK theme's light or dark twin in GNOME's, Cinnamon's or MATE's
//    interface schema or in Xfce's xsettings channel, or on KDE Plasma the Breeze colour scheme.

#include "platform/colour_mode.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/linux/colour_mode_desktop.hpp"
#include "platform/linux/gobject.hpp"

namespace dusklight::platform {

namespace {

using linux_backend::DesktopFamily;
using linux_backend::GCharPtr;
using linux_backend::gnome_interface;
using linux_backend::GObjectPtr;

constexpr std::string_view color_scheme_key = "color-scheme";
constexpr std::string_view gtk_theme_key = "gtk-theme";
constexpr std::string_view xfce_theme_property = "/Net/ThemeName";
constexpr std::string_view plasma_scheme_value = "ColorScheme";

// A writable string key of a schema this machine has.
std::expected<GObjectPtr<GSettings>, std::string> open_key(const char* schema_id, const std::string& key) {
  const linux_backend::SchemaPtr schema = linux_backend::find_schema(schema_id);
  if (!schema) return std::unexpected(std::string("Failed to open settings schema ") + schema_id);
  if (!g_settings_schema_has_key(schema.get(), key.c_str())) {
    return std::unexpected("Failed to open settings key " + std::string(schema_id) + " " + key);
  }
  GObjectPtr<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  if (!g_settings_is_writable(settings.get(), key.c_str())) {
    return std::unexpected("Failed to set settings value: " + key + " is not writable");
  }
  return settings;
}

std::expected<void, std::string> write_string(const char* schema_id, const std::string& key, const std::string& value) {
  auto settings = open_key(schema_id, key);
  if (!settings) return std::unexpected(settings.error());
  if (!g_settings_set_string(settings->get(), key.c_str(), value.c_str())) {
    return std::unexpected("Failed to set settings value: " + key + " refused \"" + value + "\"");
  }
  return {};
}

// A theme with no installed twin of the other brightness is left as it is, and said once per
// theme and direction: the switch goes on with "color-scheme" alone, every day.
void say_theme_left(const std::string& where, const std::string& theme, bool light) {
  static std::mutex lock;
  static std::set<std::string> said;
  const std::string line = "No " + std::string(light ? "light" : "dark") + " variant of the theme \"" + theme +
                           "\" is installed: " + where + " was left as it is, only color-scheme was switched\n";
  const std::scoped_lock held(lock);
  if (said.insert(line).second) std::fputs(line.c_str(), stderr);
}

// The theme of the wanted brightness for `current`, or nothing when it stays as it is.
std::optional<std::string> theme_change(const std::string& current, bool light, const std::string& where) {
  auto wanted = linux_backend::theme_for_mode(current, light, linux_backend::gtk_theme_installed);
  if (!wanted) {
    say_theme_left(where, current, light);
    return std::nullopt;
  }
  if (*wanted == current) return std::nullopt;
  return wanted;
}

class DesktopColourModeStore final : public ColourModeStore {
 public:
  DesktopColourModeStore(DesktopFamily family, std::filesystem::path plasma_memory)
      : family_(family), plasma_memory_(std::move(plasma_memory)) {}

  [[nodiscard]] std::array<std::string_view, 2> value_names() const override {
    switch (family_) {
      case DesktopFamily::xfce:
        return {color_scheme_key, xfce_theme_property};
      case DesktopFamily::plasma:
        return {color_scheme_key, plasma_scheme_value};
      default:
        return {color_scheme_key, gtk_theme_key};
    }
  }

  std::expected<void, std::string> set_value(std::string_view name, std::uint32_t data) override {
    const bool light = data != 0;
    if (name == color_scheme_key) return write_color_scheme(light);
    if (name == value_names()[1]) return write_theme(light);
    return std::unexpected("Failed to open settings key " + std::string(name) + ": not a setting of " +
                           std::string(linux_backend::family_name(family_)));
  }

  // Waits until the writes have reached the settings store; running programs follow its change
  // notices. xfconfd and Plasma's tool have told theirs already.
  void broadcast_change() override { g_settings_sync(); }

  // GNOME's key, which this store writes on every desktop that has it, and which the window
  // follows when no portal runs.
  [[nodiscard]] std::expected<bool, std::string> is_dark() const override {
    const linux_backend::SchemaPtr schema = linux_backend::find_schema(gnome_interface);
    if (!schema || !g_settings_schema_has_key(schema.get(), color_scheme_key.data())) {
      return std::unexpected(std::string("Failed to open settings key ") + gnome_interface + " color-scheme");
    }
    const GObjectPtr<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    const GCharPtr scheme(g_settings_get_string(settings.get(), color_scheme_key.data()));
    return g_strcmp0(scheme.get(), "prefer-dark") == 0;
  }

 private:
  std::expected<void, std::string> write_color_scheme(bool light) const {
    const std::string value = light ? "default" : "prefer-dark";
    const std::string key(color_scheme_key);
    // GNOME-family desktops read nothing else, so a machine without the key is a failed switch;
    // elsewhere it is written for the portal and GTK4 programs when the machine has it.
    if (family_ == DesktopFamily::gnome || linux_backend::schema_has_key(gnome_interface, key.c_str())) {
      if (auto written = write_string(gnome_interface, key, value); !written) return written;
    }
    if (family_ == DesktopFamily::cinnamon) {
      for (const char* schema : {"org.cinnamon.desktop.interface", "org.x.apps.portal"}) {
        if (!linux_backend::schema_has_key(schema, key.c_str())) continue;
        if (auto written = write_string(schema, key, value); !written) return written;
      }
    }
    return {};
  }

  std::expected<void, std::string> write_theme(bool light) const {
    switch (family_) {
      case DesktopFamily::gnome:
        return write_gsettings_theme(gnome_interface, light);
      case DesktopFamily::cinnamon:
        return write_gsettings_theme("org.cinnamon.desktop.interface", light);
      case DesktopFamily::mate:
        return write_gsettings_theme("org.mate.interface", light);
      case DesktopFamily::xfce:
        return write_xfce_theme(light);
      case DesktopFamily::plasma:
        return linux_backend::plasma_set_mode(light, plasma_memory_);
    }
    return {};
  }

  static std::expected<void, std::string> write_gsettings_theme(const char* schema_id, bool light) {
    const std::string key(gtk_theme_key);
    auto settings = open_key(schema_id, key);
    if (!settings) return std::unexpected(settings.error());
    const GCharPtr current(g_settings_get_string(settings->get(), key.c_str()));
    const auto wanted = theme_change(current.get(), light, std::string(schema_id) + " " + key);
    if (!wanted) return {};
    if (!g_settings_set_string(settings->get(), key.c_str(), wanted->c_str())) {
      return std::unexpected("Failed to set settings value: " + key + " refused \"" + *wanted + "\"");
    }
    return {};
  }

  static std::expected<void, std::string> write_xfce_theme(bool light) {
    const std::string property(xfce_theme_property);
    const auto current = linux_backend::xfconf_get_string("xsettings", property.c_str());
    if (!current) return std::unexpected("Failed to read settings value " + property + ": " + current.error());
    // An unset theme is GTK's own default.
    const auto wanted = theme_change(current->value_or("Adwaita"), light, "xfconf xsettings " + property);
    if (!wanted) return {};
    if (auto written = linux_backend::xfconf_set_string("xsettings", property.c_str(), *wanted); !written) {
      return std::unexpected("Failed to set settings value: " + property + ": " + written.error());
    }
    return {};
  }

  DesktopFamily family_;
  std::filesystem::path plasma_memory_;
};

}  // namespace

namespace linux_backend {

std::unique_ptr<ColourModeStore> make_desktop_colour_mode_store(DesktopFamily family,
                                                                std::filesystem::path plasma_memory) {
  return std::make_unique<DesktopColourModeStore>(family, std::move(plasma_memory));
}

}  // namespace linux_backend

std::unique_ptr<ColourModeStore> make_colour_mode_store(std::string_view identifier) {
  std::filesystem::path memory;
  if (!identifier.empty()) memory = std::filesystem::path(g_get_user_data_dir()) / identifier / "plasma-schemes";
  return linux_backend::make_desktop_colour_mode_store(linux_backend::detect_desktop(), std::move(memory));
}

}  // namespace dusklight::platform
