// The colour-mode store's GNOME path against GLib's real settings code, with the in-memory
// backend; how it finds the desktop and the theme twins; Plasma's tool as a stand-in program.
// The schema source is fixed the first time a process looks at it, so every settings case runs
// in a child process of its own with the environment it needs. The other desktops' back ends are
// driven for real in tests/system/colour_mode_desktops.test.mjs.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/colour_mode.hpp"
#include "platform/linux/colour_mode_desktop.hpp"
#include "platform/linux/kde_config.hpp"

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
        // No desktop named: a machine with GNOME's schema is served as GNOME.
        unsetenv("XDG_CURRENT_DESKTOP");
        unsetenv("DESKTOP_SESSION");
        unsetenv("KDE_FULL_SESSION");
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(GSettingsColourModeStore, WritesTheSchemeAndTheThemeVariant) {
  in_child([] {
    auto store = make_colour_mode_store("com.Dusklight.test");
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
    auto store = make_colour_mode_store("com.Dusklight.test");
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
    auto store = make_colour_mode_store("com.Dusklight.test");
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
    auto store = make_colour_mode_store("com.Dusklight.test");
    const auto written = store->set_value("color-scheme", 0);
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to open settings key org.gnome.desktop.interface color-scheme");
    EXPECT_TRUE(store->set_value("gtk-theme", 0));
  });
}

TEST(DesktopDetection, NamesFromTheEnvironment) {
  using linux_backend::DesktopFamily;
  struct Case {
    const char* current;
    const char* session;
    std::optional<DesktopFamily> family;
  };
  const Case cases[] = {
      {"GNOME", "", DesktopFamily::gnome},
      {"ubuntu:GNOME", "ubuntu", DesktopFamily::gnome},
      {"Budgie:GNOME", "", DesktopFamily::gnome},
      {"Unity", "", DesktopFamily::gnome},
      {"X-Cinnamon", "", DesktopFamily::cinnamon},
      {"MATE", "", DesktopFamily::mate},
      {"XFCE", "", DesktopFamily::xfce},
      {"KDE", "plasma", DesktopFamily::plasma},
      // Case does not matter; the first known name of the list wins.
      {"kde", "", DesktopFamily::plasma},
      {"Pantheon:xfce:GNOME", "", DesktopFamily::xfce},
      // Without a known current desktop, the session: a name or the path of its session file.
      {"", "cinnamon2d", DesktopFamily::cinnamon},
      {"", "/usr/share/xsessions/plasma", DesktopFamily::plasma},
      {"Hyprland", "xubuntu", DesktopFamily::xfce},
      {"", "", std::nullopt},
      {"Hyprland", "sway", std::nullopt},
      {"::", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_backend::family_from_names(c.current, c.session), c.family) << c.current << " / " << c.session;
  }
}

TEST(ThemeTwins, FoundByNameAmongInstalledThemes) {
  const std::set<std::string> installed = {"Adwaita",     "Adwaita-dark",     "Mint-Y",   "Mint-Y-Dark",
                                           "Mint-Y-Aqua", "Mint-Y-Dark-Aqua", "Greybird", "Greybird-dark",
                                           "Arc",         "Arc-Dark",         "Menta",    "BlackMATE"};
  const auto is_installed = [&](const std::string& name) { return installed.contains(name); };
  struct Case {
    const char* current;
    bool light;
    std::optional<std::string> wanted;
  };
  const Case cases[] = {
      {"Adwaita", false, "Adwaita-dark"},
      {"Adwaita-dark", true, "Adwaita"},
      {"Mint-Y", false, "Mint-Y-Dark"},
      {"Mint-Y-Aqua", false, "Mint-Y-Dark-Aqua"},
      {"Mint-Y-Dark-Aqua", true, "Mint-Y-Aqua"},
      {"Greybird", false, "Greybird-dark"},
      {"Arc-Dark", true, "Arc"},
      // MATE's stock pair, named otherwise.
      {"Menta", false, "BlackMATE"},
      {"BlackMATE", true, "Menta"},
      // Already of the wanted brightness: kept, whether or not a twin exists.
      {"Arc", true, "Arc"},
      {"Mint-Y-Dark", false, "Mint-Y-Dark"},
      {"Menta", true, "Menta"},
      // "Darker" is a light theme with dark title bars, not a dark one.
      {"Mint-Y-Darker", true, "Mint-Y-Darker"},
      // No twin installed: nothing to switch to.
      {"TraditionalOk", false, std::nullopt},
      {"Yaru-dark", true, std::nullopt},
      {"Dark", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_backend::theme_for_mode(c.current, c.light, is_installed), c.wanted)
        << c.current << (c.light ? " -> light" : " -> dark");
  }
  // A theme name is never a path out of the theme folders.
  EXPECT_FALSE(linux_backend::gtk_theme_installed("../../../etc"));
  EXPECT_FALSE(linux_backend::gtk_theme_installed(""));
}

// kdeglobals as KDE reads it. GKeyFile refuses the first fixture's "[Colors:Header][Inactive]".
TEST(KdeConfig, ReadsTheEntryWhateverElseTheFilesHold) {
  setenv("DUSKLIGHT_TEST_SCHEME", "My", 1);
  // A byte-order mark, Windows line ends, binary junk, lines that are neither group nor entry,
  // and headers that are not KDE's: what follows each is still read.
  static constexpr char damaged[] =
      "\xEF\xBB\xBF[General\r\nColorScheme=Hidden\r\n\0\xff\xfe junk\r\n[General]\r\n=no key\r\n"
      "no equals sign\r\n[ColorScheme=Odd\r\n[General]\r\nColorScheme = Mine \r\n[Broken][\r\n"
      "ColorScheme=Other\r\n[General]x\r\nColorScheme=Other\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> files;  // the system's first, the user's last
    std::optional<std::string> scheme;
  };
  const Case cases[] = {
      {"as Plasma's tool writes it",
       {"[ColorEffects:Disabled]\nColor=56,56,56\n\n[Colors:Header]\nBackgroundNormal=49,54,59\n\n"
        "[Colors:Header][Inactive]\nBackgroundNormal=42,46,50\n\n[General]\nColorScheme=MyDark\n\n"
        "[KDE]\ncontrast=4\n\n[WM]\nactiveBackground=49,54,59\n"},
       "MyDark"},
      {"no key: the default", {"[General]\nName=x\n[KDE]\nColorScheme=Other\n"}, std::nullopt},
      {"keys before any group are not General's", {"ColorScheme=Outside\n[General]\n"}, std::nullopt},
      {"nor are a subgroup's", {"[General][Sub]\nColorScheme=Sub\n"}, std::nullopt},
      {"blanks, escapes and translations",
       {"[General]\nColorScheme[de]=Dunkel\n  ColorScheme  =  \\sMy\\x44ark\\t  \n"},
       " MyDark\t"},
      {"the environment in a $e entry", {"[General]\nColorScheme[$e]=${DUSKLIGHT_TEST_SCHEME}Dark\n"}, "MyDark"},
      {"never a command",
       {"[General]\nColorScheme[$ie]=$(touch /tmp/dusklight-ran)$$$DUSKLIGHT_TEST_SCHEME\n"},
       "$(touch /tmp/dusklight-ran)$My"},
      {"the user's file wins", {"[General]\nColorScheme=System\n", "[General]\nColorScheme=Mine\n"}, "Mine"},
      {"a locked group", {"[General][$i]\nColorScheme=Locked\n", "[General]\nColorScheme=Mine\n"}, "Locked"},
      {"a locked entry", {"[General]\nColorScheme[$i]=Locked\n", "[General]\nColorScheme=Mine\n"}, "Locked"},
      {"a locked file", {"# admin\n[$i]\n[General]\nColorScheme=Locked\n", "[General]\nColorScheme=Mine\n"}, "Locked"},
      {"[$i] after a group locks nothing",
       {"[KDE]\n[$i]\n[General]\nColorScheme=System\n", "[General]\nColorScheme=Mine\n"},
       "Mine"},
      {"deleted by the user", {"[General]\nColorScheme=System\n", "[General]\nColorScheme[$d]\n"}, std::nullopt},
      {"damaged", {std::string(damaged, sizeof(damaged) - 1)}, "Mine"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_backend::kde_config_value(c.files, "General", "ColorScheme"), c.scheme) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/dusklight-ran"));
}

TEST(KdeConfig, ColoursLightOrDark) {
  struct Case {
    const char* colour;
    std::optional<bool> dark;
  };
  const Case cases[] = {
      {"42,46,50", true},         {"239,240,241", false},      {"#2a2e32", true},         {"#ffeff0f1", false},
      {"49, 54, 59, 255", true},  {"110,110,110", true},       {"128,128,128", false},    {"", std::nullopt},
      {"1,2", std::nullopt},      {"1,2,3,4,5", std::nullopt}, {"256,0,0", std::nullopt}, {"-1,0,0", std::nullopt},
      {"0x10,0,0", std::nullopt}, {"black", std::nullopt},     {"#12345", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(linux_backend::kde_colour_is_dark(c.colour), c.dark) << c.colour;
}

// Plasma's tool, replaced by a script on PATH that records its arguments and behaves as told.
class PlasmaTool : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dusklight-plasma-" + std::to_string(getpid()));
    for (const char* sub : {"bin", "config", "data/color-schemes", "system/color-schemes", "system-config"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The stand-in applies the scheme as the real tool does: into kdeglobals, with no key for the
  // default.
  void tool(const std::string& body) const {
    const auto path = dir_ / "bin" / linux_backend::plasma_apply_tool;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$@\" >>\"" << (dir_ / "argv").string() << "\"\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  static std::string applies() {
    return R"(if [ "$1" = BreezeLight ]; then : >"$XDG_CONFIG_HOME/kdeglobals"; )"
           R"(else printf '[Colors:Header][Inactive]\nX=1\n[General]\nColorScheme=%s\n' "$1" >"$XDG_CONFIG_HOME/kdeglobals"; fi)";
  }
  void scheme_in_force(const std::string& scheme) const {
    std::ofstream(dir_ / "config" / "kdeglobals")
        << "[Colors:Header][Inactive]\nX=1\n[General]\nColorScheme=" << scheme << "\n";
  }
  void scheme_file(const char* folder, const std::string& name, const char* background) const {
    std::ofstream(dir_ / folder / "color-schemes" / (name + ".colors"))
        << "[Colors:View]\nBackgroundNormal=255,255,255\n[Colors:Window]\nBackgroundNormal=" << background << "\n";
  }
  [[nodiscard]] std::string argv() const {
    std::ifstream file(dir_ / "argv");
    return {std::istreambuf_iterator<char>(file), {}};
  }
  // The store of a Plasma session with this test's PATH and folders, in a child.
  template <class Body>
  void in_plasma_session(Body body) {
    in_child([&] {
      setenv("PATH", (dir_ / "bin").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
      setenv("XDG_CONFIG_DIRS", (dir_ / "system-config").c_str(), 1);
      setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
      setenv("XDG_DATA_DIRS", (dir_ / "system").string().append(":/usr/share").c_str(), 1);
      setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
      auto store = make_colour_mode_store("com.Dusklight.test");
      EXPECT_EQ(store->value_names()[1], "ColorScheme");
      body(*store);
    });
  }

  std::filesystem::path dir_;
};

TEST_F(PlasmaTool, SchemesAreLightOrDarkByTheirColours) {
  scheme_file("data", "Nocturne", "20,20,30");
  scheme_file("data", "DarkPaper", "#f0ece0");
  scheme_file("system", "Nocturne", "255,255,255");  // the user's own file comes first
  scheme_file("system", "Slate", "60,60,64");
  scheme_file("data", "Broken", "not a colour");
  in_plasma_session([](ColourModeStore&) {
    struct Case {
      const char* scheme;
      bool dark;
    };
    const Case cases[] = {
        {"Nocturne", true},
        {"DarkPaper", false},
        {"Slate", true},
        // No colours to go by: the name says.
        {"Broken", false},
        {"Oxygen", false},
        {"Sweet-Dark", true},
        {"../color-schemes/Nocturne", false},
    };
    for (const auto& c : cases) EXPECT_EQ(linux_backend::plasma_scheme_is_dark(c.scheme), c.dark) << c.scheme;
  });
}

TEST_F(PlasmaTool, KeepsASchemeOfTheWantedBrightnessAndAppliesBreezeOtherwise) {
  tool(applies());
  scheme_file("data", "Nocturne", "20,20,30");
  in_plasma_session([this](ColourModeStore& store) {
    // A fresh home: Plasma's default, which is light.
    EXPECT_TRUE(store.set_value("ColorScheme", 1));
    EXPECT_TRUE(store.set_value("ColorScheme", 0));
    EXPECT_EQ(linux_backend::plasma_scheme_in_force(), "BreezeDark");
    EXPECT_TRUE(store.set_value("ColorScheme", 0));
    EXPECT_TRUE(store.set_value("ColorScheme", 1));
    EXPECT_EQ(linux_backend::plasma_scheme_in_force(), "BreezeLight");
    scheme_in_force("Nocturne");
    EXPECT_TRUE(store.set_value("ColorScheme", 0));
    EXPECT_EQ(linux_backend::plasma_scheme_in_force(), "Nocturne");
    scheme_in_force("Oxygen");
    EXPECT_TRUE(store.set_value("ColorScheme", 1));
    EXPECT_EQ(linux_backend::plasma_scheme_in_force(), "Oxygen");
  });
  EXPECT_EQ(argv(), "BreezeDark|BreezeLight|");
  // A system-wide default of dark, and one locked by the administrator.
  std::ofstream(dir_ / "system-config" / "kdeglobals") << "[General]\nColorScheme=BreezeDark\n";
  std::filesystem::remove(dir_ / "config" / "kdeglobals");
  in_plasma_session([](ColourModeStore& store) { EXPECT_TRUE(store.set_value("ColorScheme", 0)); });
  EXPECT_EQ(argv(), "BreezeDark|BreezeLight|");
  std::ofstream(dir_ / "system-config" / "kdeglobals") << "[General][$i]\nColorScheme=BreezeDark\n";
  in_plasma_session([](ColourModeStore& store) {
    const auto written = store.set_value("ColorScheme", 1);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "plasma-apply-colorscheme BreezeLight did not apply it (kdeglobals names BreezeDark)");
  });
}

// The user's own scheme of each brightness comes back at every switch to it: each switch
// remembers the scheme it replaced, in the program's data folder. One no longer installed, or no
// longer of its brightness, gives way to Breeze.
TEST_F(PlasmaTool, TheUsersOwnSchemesComeBackAtEverySwitch) {
  tool(applies());
  scheme_file("data", "MyDark", "20,20,30");
  scheme_file("data", "MyLight", "250,248,240");
  in_plasma_session([this](ColourModeStore& store) {
    scheme_in_force("MyDark");
    for (const std::uint32_t light : {1U, 0U, 1U, 0U}) ASSERT_TRUE(store.set_value("ColorScheme", light));
    EXPECT_EQ(linux_backend::plasma_scheme_in_force(), "MyDark");
    scheme_in_force("MyLight");
    ASSERT_TRUE(store.set_value("ColorScheme", 0));
    EXPECT_EQ(linux_backend::plasma_scheme_in_force(), "MyDark");
    ASSERT_TRUE(store.set_value("ColorScheme", 1));
    EXPECT_EQ(linux_backend::plasma_scheme_in_force(), "MyLight");
  });
  EXPECT_EQ(argv(), "BreezeLight|MyDark|BreezeLight|MyDark|MyDark|MyLight|");
  std::ifstream memory(dir_ / "data" / "com.Dusklight.test" / "plasma-schemes");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(memory), {}), "light=MyLight\ndark=MyDark\n");

  // MyDark removed, MyLight made dark: Breeze for both.
  std::filesystem::remove(dir_ / "data" / "color-schemes" / "MyDark.colors");
  scheme_file("data", "MyLight", "10,10,10");
  in_plasma_session([this](ColourModeStore& store) {
    scheme_in_force("BreezeDark");
    ASSERT_TRUE(store.set_value("ColorScheme", 1));
    EXPECT_EQ(linux_backend::plasma_scheme_in_force(), "BreezeLight");
    std::ofstream(dir_ / "data" / "com.Dusklight.test" / "plasma-schemes") << "light=MyLight\ndark=MyDark\n";
    ASSERT_TRUE(store.set_value("ColorScheme", 0));
    EXPECT_EQ(linux_backend::plasma_scheme_in_force(), "BreezeDark");
  });
}

// The tool's exit status is not the whole story: a switch kdeglobals does not show is a failure,
// told in the tool's first words.
TEST_F(PlasmaTool, ASwitchThatDidNotHappenIsAFailedWrite) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"echo 'Could not find theme \"BreezeDark\". The theme should be one of the following options: Mine'",
       "plasma-apply-colorscheme BreezeDark did not apply it (kdeglobals names BreezeLight): Could not find theme "
       "\"BreezeDark\". The theme should be one of the following options: Mine"},
      {"echo 'Successfully applied the color scheme BreezeDark'; echo 'kf.config: no write' >&2",
       "plasma-apply-colorscheme BreezeDark did not apply it (kdeglobals names BreezeLight): Successfully applied "
       "the color scheme BreezeDark"},
      {"exit 0", "plasma-apply-colorscheme BreezeDark did not apply it (kdeglobals names BreezeLight)"},
      {"echo 'The requested color scheme was not found' >&2; echo 'Try --list-schemes' >&2; exit 1",
       "plasma-apply-colorscheme BreezeDark failed (exit status 1): The requested color scheme was not found"},
      {"echo 'starting'; printf '\\n  \\nqt.qpa.xcb: could not connect to display \\nAvailable platform plugins are: "
       "xcb.\\n' >&2; kill -ABRT $$",
       "plasma-apply-colorscheme BreezeDark failed (ended by signal 6): qt.qpa.xcb: could not connect to display"},
      {applies() + "; /bin/rm \"$XDG_CONFIG_HOME/kdeglobals\"; /bin/mkdir \"$XDG_CONFIG_HOME/kdeglobals\"",
       "plasma-apply-colorscheme BreezeDark ran, but kdeglobals cannot be read (" +
           (dir_ / "config" / "kdeglobals").string() + ": not a regular file)"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "config");
    std::filesystem::create_directories(dir_ / "config");
    tool(c.body);
    in_plasma_session([&](ColourModeStore& store) {
      const auto written = store.set_value("ColorScheme", 0);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), c.error);
    });
  }
  // A tool that hangs is ended at the limit, and the switch has failed.
  tool("/bin/sleep 30");
  in_plasma_session([](ColourModeStore&) {
    const auto written = linux_backend::plasma_set_mode(false, {}, std::chrono::milliseconds(300));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "plasma-apply-colorscheme BreezeDark did not finish within 300 ms and was ended");
  });
  std::filesystem::remove(dir_ / "bin" / linux_backend::plasma_apply_tool);
  in_plasma_session([](ColourModeStore& store) {
    const auto written = store.set_value("ColorScheme", 0);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("plasma-apply-colorscheme could not be run: ")) << written.error();
  });
}

}  // namespace
}  // namespace dusklight::platform
