// The GSettings colour-mode store against GLib's real settings code, with the in-memory backend.
// The schema source is fixed the first time a process looks at it, so every case runs in a
// child process of its own with the environment it needs.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/colour_mode.hpp"

namespace dusklight::platform {
namespace {

std::string get(const char* key) {
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  gchar* value = g_settings_get_string(settings, key);
  std::string text = value;
  g_free(value);
  g_object_unref(settings);
  return text;
}

void set(const char* key, const char* value) {
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_string(settings, key, value);
  g_object_unref(settings);
}

// Runs `body` in a child process with the in-memory settings backend; the child's failures end
// it with status 1 and their message on standard error.
template <class Body>
void in_child(Body body) {
  EXPECT_EXIT(
      {
        setenv("GSETTINGS_BACKEND", "memory", 1);
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(GSettingsColourModeStore, WritesTheSchemeAndTheThemeVariant) {
  in_child([] {
    auto store = make_colour_mode_store();
    EXPECT_EQ(store->value_names()[0], "color-scheme");
    EXPECT_EQ(store->value_names()[1], "gtk-theme");
    set("gtk-theme", "Adwaita");
    for (const auto name : store->value_names()) EXPECT_TRUE(store->set_value(name, 0));
    store->broadcast_change();
    EXPECT_EQ(get("color-scheme"), "prefer-dark");
    EXPECT_EQ(get("gtk-theme"), "Adwaita-dark");
    for (const auto name : store->value_names()) EXPECT_TRUE(store->set_value(name, 1));
    EXPECT_EQ(get("color-scheme"), "default");
    EXPECT_EQ(get("gtk-theme"), "Adwaita");
  });
}

TEST(GSettingsColourModeStore, ThemesWithoutTheOtherVariantAreLeftAlone) {
  in_child([] {
    auto store = make_colour_mode_store();
    for (const char* theme : {"NoSuchTheme", "NoSuchTheme-dark"}) {
      set("gtk-theme", theme);
      EXPECT_TRUE(store->set_value("gtk-theme", std::string_view(theme).ends_with("-dark") ? 1 : 0));
      EXPECT_EQ(get("gtk-theme"), theme);
    }
  });
}

TEST(GSettingsColourModeStore, AMissingSchemaOrKeyIsAnErrorNotACrash) {
  in_child([] {
    // No system schemas at all.
    setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    unsetenv("GSETTINGS_SCHEMA_DIR");
    auto store = make_colour_mode_store();
    const auto written = store->set_value("color-scheme", 0);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to open settings schema org.gnome.desktop.interface");
    store->broadcast_change();
  });
  in_child([] {
    // An older desktop whose interface schema predates "color-scheme".
    const auto dir = std::filesystem::temp_directory_path() / ("dusklight-schema-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "org.gnome.desktop.interface.gschema.xml")
        << R"(<schemalist><schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">)"
           R"(<key name="gtk-theme" type="s"><default>'Adwaita'</default></key></schema></schemalist>)";
    ASSERT_EQ(std::system(("glib-compile-schemas " + dir.string()).c_str()), 0);
    setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    setenv("GSETTINGS_SCHEMA_DIR", dir.c_str(), 1);
    auto store = make_colour_mode_store();
    const auto written = store->set_value("color-scheme", 0);
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to open settings key org.gnome.desktop.interface color-scheme");
    EXPECT_TRUE(store->set_value("gtk-theme", 0));
  });
}

}  // namespace
}  // namespace dusklight::platform
