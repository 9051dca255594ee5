#include "config/app_config.hpp"

#include <gtest/gtest.h>

namespace dusklight::config {
namespace {

TEST(AppConfig, IdentityAndOrigin) {
  const auto config = build_app_config();
  EXPECT_EQ(config.identity.product_name, "Dusklight");
  EXPECT_EQ(config.identity.version, "1.5.1");
  EXPECT_EQ(config.identity.identifier, "com.Dusklight.cn");
  EXPECT_EQ(config.identity.package_name, "Dusklight");
  // Web storage lives under this origin: changing it loses every user's settings.
  EXPECT_EQ(config.page_origin(), "dusklight://localhost");
  EXPECT_FALSE(config.content_security_policy.has_value());
  ASSERT_EQ(config.plugins.size(), 1U);
  EXPECT_EQ(config.plugins[0].key, "autostart");
  EXPECT_EQ(config.plugins[0].json_value, "null");
}

TEST(AppConfig, TheMainWindow) {
  const auto config = build_app_config();
  ASSERT_EQ(config.windows.size(), 1U);
  const auto& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Dusklight");
  EXPECT_EQ(w.inner_size, (Size{382, 572}));
  EXPECT_EQ(w.min_inner_size, (Size{320, 572}));
  EXPECT_EQ(w.max_inner_size, (Size{500, 736}));
  EXPECT_TRUE(w.center && w.resizable && w.minimizable && w.closable && w.transparent && w.always_on_top);
  EXPECT_FALSE(w.maximizable || w.visible || w.focus || w.decorations || w.shadow || w.skip_taskbar ||
               w.always_on_bottom || w.fullscreen || w.maximized || w.drag_drop_handler || w.zoom_hotkeys ||
               w.devtools || w.incognito);
  EXPECT_TRUE(w.window_effects.effects.empty());
  EXPECT_EQ(w.window_effects.color, (Rgba{0, 0, 0, 0}));
}

// The icon: navy rounded square, transparent outside its rounded corners, with amber in it.
TEST(AppConfig, DefaultWindowIcon) {
  const auto icon = build_app_config().default_window_icon;
  ASSERT_EQ(icon.size(), 48U * 48U * 4U);
  const auto pixel = [&](int x, int y) { return &icon[static_cast<size_t>((y * 48 + x) * 4)]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // corner cut away
  const auto* centre_edge = pixel(2, 24);
  EXPECT_EQ(centre_edge[3], 255);
  EXPECT_LT(centre_edge[0], 60);  // navy
  EXPECT_GT(centre_edge[2], centre_edge[0]);
  int amber = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      if (pixel(x, y)[0] > 200 && pixel(x, y)[1] > 120 && pixel(x, y)[2] < 80) ++amber;
    }
  }
  EXPECT_GT(amber, 200);
}

}  // namespace
}  // namespace dusklight::config
