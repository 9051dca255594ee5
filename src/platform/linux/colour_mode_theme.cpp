// Which desktop runs, and which installed theme is the light or dark twin of the one in use.

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/colour_mode_desktop.hpp"

namespace dusklight::platform::linux_backend {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Names as desktops write them in XDG_CURRENT_DESKTOP, lower-cased.
std::optional<DesktopFamily> family_of_desktop(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, DesktopFamily>, 11> known = {{
      {"gnome", DesktopFamily::gnome},
      {"gnome-classic", DesktopFamily::gnome},
      {"gnome-flashback", DesktopFamily::gnome},
      {"ubuntu", DesktopFamily::gnome},
      {"budgie", DesktopFamily::gnome},
      {"unity", DesktopFamily::gnome},
      {"x-cinnamon", DesktopFamily::cinnamon},
      {"cinnamon", DesktopFamily::cinnamon},
      {"mate", DesktopFamily::mate},
      {"xfce", DesktopFamily::xfce},
      {"kde", DesktopFamily::plasma},
  }};
  for (const auto& [known_name, family] : known) {
    if (name == known_name) return family;
  }
  return std::nullopt;
}

// Session names (DESKTOP_SESSION), lower-cased: these carry versions and variants, so they are
// matched by their start.
std::optional<DesktopFamily> family_of_session(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, DesktopFamily>, 9> known = {{
      {"gnome", DesktopFamily::gnome},
      {"ubuntu", DesktopFamily::gnome},
      {"budgie", DesktopFamily::gnome},
      {"unity", DesktopFamily::gnome},
      {"cinnamon", DesktopFamily::cinnamon},
      {"mate", DesktopFamily::mate},
      {"xfce", DesktopFamily::xfce},
      {"xubuntu", DesktopFamily::xfce},
      {"plasma", DesktopFamily::plasma},
  }};
  for (const auto& [prefix, family] : known) {
    if (name.starts_with(prefix)) return family;
  }
  if (name.starts_with("kde")) return DesktopFamily::plasma;
  return std::nullopt;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read, never set, by this program
  return value != nullptr ? value : "";
}

constexpr std::string_view dark_word = "dark";

// Stock themes whose light and dark twins are not named after each other: MATE's default and
// its dark counterpart (both in mate-themes).
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> named_twins = {{{"Menta", "BlackMATE"}}};

// The names the other twin of a theme may have, most likely first.
std::vector<std::string> twins_by_name(const std::string& current, bool light) {
  std::vector<std::string> candidates;
  if (light) {
    // Every "dark" word taken out: "Adwaita-dark" -> "Adwaita", "Mint-Y-Dark-Aqua" -> "Mint-Y-Aqua".
    std::string kept;
    for (const auto word : split(current, '-')) {
      if (lower(word) == dark_word) continue;
      if (!kept.empty()) kept += '-';
      kept += word;
    }
    if (!kept.empty()) candidates.push_back(kept);
    return candidates;
  }
  // "-dark" or "-Dark" after the whole name first, then before each later word (an accent colour
  // usually comes last).
  std::size_t at = current.size();
  for (;;) {
    for (const char* word : {"-dark", "-Dark"}) {
      candidates.push_back(current.substr(0, at) + word + current.substr(at));
    }
    if (at == 0) break;
    at = current.rfind('-', at - 1);
    if (at == std::string::npos || at == 0) break;
  }
  return candidates;
}

}  // namespace

SchemaPtr find_schema(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  return SchemaPtr(source != nullptr ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

bool schema_has_key(const char* id, const char* key) {
  const SchemaPtr schema = find_schema(id);
  return schema && g_settings_schema_has_key(schema.get(), key) != FALSE;
}

std::string_view family_name(DesktopFamily family) {
  switch (family) {
    case DesktopFamily::gnome:
      return "GNOME";
    case DesktopFamily::cinnamon:
      return "Cinnamon";
    case DesktopFamily::mate:
      return "MATE";
    case DesktopFamily::xfce:
      return "Xfce";
    case DesktopFamily::plasma:
      return "KDE Plasma";
  }
  return "GNOME";
}

std::optional<DesktopFamily> family_from_names(std::string_view current_desktop, std::string_view session) {
  const std::string desktops = lower(current_desktop);
  for (const auto name : split(desktops, ':')) {
    if (auto family = family_of_desktop(name)) return family;
  }
  const std::string session_name = lower(session);
  const auto slash = session_name.rfind('/');
  return family_of_session(slash == std::string::npos ? session_name : session_name.substr(slash + 1));
}

DesktopFamily detect_desktop() {
  if (auto family = family_from_names(env("XDG_CURRENT_DESKTOP"), env("DESKTOP_SESSION"))) return *family;
  if (env("KDE_FULL_SESSION") == "true") return DesktopFamily::plasma;
  // Nothing in the environment says: a machine with GNOME's interface schema is served as GNOME
  // (what most toolkits and the portal's GTK back end read); one without it by the desktop whose
  // settings it does have.
  if (find_schema(gnome_interface)) return DesktopFamily::gnome;
  if (find_schema("org.cinnamon.desktop.interface")) return DesktopFamily::cinnamon;
  if (find_schema("org.mate.interface")) return DesktopFamily::mate;
  if (xfconf_running()) return DesktopFamily::xfce;
  return DesktopFamily::gnome;
}

bool is_dark_theme(std::string_view name) {
  for (const auto& [light, dark] : named_twins) {
    if (name == light) return false;
    if (name == dark) return true;
  }
  return std::ranges::any_of(split(name, '-'), [](std::string_view word) { return lower(word) == dark_word; });
}

std::optional<std::string> theme_for_mode(const std::string& current, bool light,
                                          const std::function<bool(const std::string&)>& installed) {
  if (is_dark_theme(current) != light) return current;
  std::vector<std::string> candidates;
  for (const auto& [light_twin, dark_twin] : named_twins) {
    if (current == (light ? dark_twin : light_twin)) candidates.emplace_back(light ? light_twin : dark_twin);
  }
  if (candidates.empty()) candidates = twins_by_name(current, light);
  for (const auto& candidate : candidates) {
    if (installed(candidate)) return candidate;
  }
  return std::nullopt;
}

bool gtk_theme_installed(const std::string& name) {
  // Themes compiled into GTK3 itself.
  if (name == "Adwaita" || name == "Adwaita-dark" || name == "HighContrast" || name == "HighContrastInverse") {
    return true;
  }
  // A name is one folder, never a path out of the theme roots.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  std::vector<std::filesystem::path> roots = {std::filesystem::path(g_get_user_data_dir()) / "themes",
                                              std::filesystem::path(g_get_home_dir()) / ".themes"};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    roots.push_back(std::filesystem::path(*dir) / "themes");
  }
  std::error_code error;
  return std::ranges::any_of(
      roots, [&](const auto& root) { return std::filesystem::is_directory(root / name / "gtk-3.0", error); });
}

}  // namespace dusklight::platform::linux_backend
