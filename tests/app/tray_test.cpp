#include "app/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>

namespace zorv {
namespace {

config::ApplicationContext context() {
    return config::generated_context(config::embedded_page_assets());
}

TEST(TraySpec, IsTheMainIconWithItsTooltipAndTwoEntries) {
    const auto spec = tray_spec(context());
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->id, "main");
    EXPECT_EQ(spec->tooltip, "Zorv Files");
    ASSERT_EQ(spec->menu.size(), 2u);
    EXPECT_EQ(spec->menu[0].id, "open");
    EXPECT_EQ(spec->menu[0].text, "Åpne Zorv Files");
    EXPECT_EQ(spec->menu[1].id, "quit");
    EXPECT_EQ(spec->menu[1].text, "Avslutt");
    EXPECT_TRUE(spec->menu[0].enabled && spec->menu[1].enabled);
    EXPECT_TRUE(spec->on_menu_event);
}

TEST(TraySpec, ShowsTheSamePictureAsTheWindows) {
    const auto spec = tray_spec(context());
    ASSERT_TRUE(spec.has_value());
    const config::Icon window_icon = config::default_window_icon();
    EXPECT_EQ(spec->icon.rgba.data(), window_icon.rgba.data());
    EXPECT_EQ(spec->icon.width, 32);
}

TEST(TraySpec, CannotBeMadeWithoutADefaultWindowIcon) {
    auto without_icon = context();
    without_icon.default_window_icon.reset();
    const auto spec = tray_spec(without_icon);
    ASSERT_FALSE(spec.has_value());
    EXPECT_EQ(spec.error(), "the configuration has no default window icon");
}

TEST(DefaultWindowIcon, IsThePictureOfTheIconFile) {
    GError* error = nullptr;
    GdkPixbuf* png = gdk_pixbuf_new_from_file(ZORV_ICON_32, &error);
    ASSERT_NE(png, nullptr) << (error ? error->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(png), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(png), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
    const config::Icon icon = config::default_window_icon();
    const int stride = gdk_pixbuf_get_rowstride(png);
    for (int row = 0; row < 32; ++row) {
        ASSERT_EQ(std::memcmp(gdk_pixbuf_read_pixels(png) + row * stride, icon.rgba.data() + row * 128, 128),
                  0)
            << "row " << row;
    }
    g_object_unref(png);
}

}  // namespace
}  // namespace zorv
