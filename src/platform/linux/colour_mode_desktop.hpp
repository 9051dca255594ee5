#pragma once
// The pieces of the Linux colour-mode store: which desktop runs, which theme is the light or dark
// twin of another, and the desktop-specific writers that are not plain GSettings keys.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/colour_mode.hpp"

namespace dusklight::platform::linux_backend {

// Desktops grouped by what they read for their colour mode.
enum class DesktopFamily : std::uint8_t {
  gnome,     // GNOME, Budgie, Unity and unknown desktops: org.gnome.desktop.interface
  cinnamon,  // org.cinnamon.desktop.interface
  mate,      // org.mate.interface
  xfce,      // xfconf's xsettings channel
  plasma,    // KDE Plasma's colour schemes
};

std::string_view family_name(DesktopFamily family);

// GNOME's interface settings: the colour scheme and the GTK theme most toolkits and the desktop
// portal's GTK back end read.
inline constexpr const char* gnome_interface = "org.gnome.desktop.interface";

struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;

// A settings schema this machine has installed (GSettings' default source), or null.
SchemaPtr find_schema(const char* id);
// Whether this machine has the schema `id`, with the key `key`.
bool schema_has_key(const char* id, const char* key);

// The desktop named by XDG_CURRENT_DESKTOP (a colon-separated list, first known name wins) or,
// failing that, by DESKTOP_SESSION (a session name or the path of its session file). Case does
// not matter. Nothing when neither names a desktop this program knows.
std::optional<DesktopFamily> family_from_names(std::string_view current_desktop, std::string_view session);

// The running desktop: the environment first, then the settings schemas this machine has.
DesktopFamily detect_desktop();

// Whether a theme name names a dark theme: one of its dash-separated words is "dark".
bool is_dark_theme(std::string_view name);

// The installed theme of the wanted brightness that pairs with `current`: `current` itself when
// it already is, its "-dark"/"-Dark" twin (also inside the name, as in "Mint-Y-Dark-Aqua") or a
// stock twin named otherwise (MATE's Menta and BlackMATE), or nothing when no twin is installed.
std::optional<std::string> theme_for_mode(const std::string& current, bool light,
                                          const std::function<bool(const std::string&)>& installed);

// Whether GTK3 can load the theme: built into GTK, or a folder with a gtk-3.0 part under one of
// the theme roots (the user's data folder, ~/.themes, the system data folders).
bool gtk_theme_installed(const std::string& name);

// Xfce's settings daemon over D-Bus: whether it runs now, and a string property of a channel.
bool xfconf_running();
// Nothing when the channel has no such property.
std::expected<std::optional<std::string>, std::string> xfconf_get_string(const char* channel, const char* property);
std::expected<void, std::string> xfconf_set_string(const char* channel, const char* property, const std::string& value);

// KDE Plasma: applies a colour scheme of the wanted brightness with Plasma's own tool, unless the
// scheme in force already has it: the user's own scheme of that brightness as `memory` remembers
// it (each switch remembers there the scheme it replaced), or Breeze's when none is known; the
// switch is done when kdeglobals names the scheme afterwards, else the tool's own words say why
// not. An empty `memory` remembers nothing.
constexpr std::string_view plasma_light_scheme = "BreezeLight";
constexpr std::string_view plasma_dark_scheme = "BreezeDark";
constexpr const char* plasma_apply_tool = "plasma-apply-colorscheme";
// The tool normally takes well under a second; one that hangs (a session bus that does not
// answer) is ended after this long, and the switch has failed.
constexpr std::chrono::milliseconds plasma_tool_limit{10'000};
std::expected<void, std::string> plasma_set_mode(bool light, const std::filesystem::path& memory,
                                                 std::chrono::milliseconds limit = plasma_tool_limit);

// The scheme in force: kdeglobals' [General] ColorScheme, from the system's configuration folders
// and the user's, and Plasma's default when none names one. An error when the user's kdeglobals
// exists but cannot be read.
std::expected<std::string, std::string> plasma_scheme_in_force();

// Whether a scheme is dark by its colours: the window background of its .colors file in the
// user's or the system's color-schemes folder. By its name when no such file says.
bool plasma_scheme_is_dark(const std::string& name);

// Whether a colour as KDE writes it ("r,g,b", "r,g,b,a", "#rrggbb", "#aarrggbb") is dark: its
// lightness is below half way. Nothing when the text is not a colour.
std::optional<bool> kde_colour_is_dark(std::string_view text);

std::unique_ptr<ColourModeStore> make_desktop_colour_mode_store(DesktopFamily family,
                                                                std::filesystem::path plasma_memory = {});

}  // namespace dusklight::platform::linux_backend
