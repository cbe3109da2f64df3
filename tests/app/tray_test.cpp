#include "app/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/table.hpp"
#include "platform/child_process.hpp"
#include "storage/mount.hpp"
#include "storage/state.hpp"
#include "support/scratch.hpp"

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
    EXPECT_TRUE(spec->on_icon_event);
}

// The windows take their icon from the configuration's default window icon; so does the tray.
TEST(TraySpec, ShowsTheConfigurationsDefaultWindowIcon) {
    const auto configuration = context();
    ASSERT_TRUE(configuration.default_window_icon);
    const auto spec = tray_spec(configuration);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->icon.rgba.data(), configuration.default_window_icon->rgba.data());
    EXPECT_EQ(spec->icon.width, 32);
}

TEST(TraySpec, CannotBeMadeWithoutADefaultWindowIcon) {
    auto without_icon = context();
    without_icon.default_window_icon.reset();
    const auto spec = tray_spec(without_icon);
    ASSERT_FALSE(spec.has_value());
    EXPECT_EQ(spec.error(), "the configuration has no default window icon");
}

// The icon file is transparent around the drawing, as desktops show icons; the windows and the tray show the
// same picture on white, fully opaque.
TEST(DefaultWindowIcon, IsThePictureOfTheIconFileOnWhite) {
    GError* error = nullptr;
    GdkPixbuf* png = gdk_pixbuf_new_from_file(ZORV_ICON_32, &error);
    ASSERT_NE(png, nullptr) << (error ? error->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(png), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(png), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
    EXPECT_EQ(gdk_pixbuf_read_pixels(png)[3], 0) << "the icon file's corner is not transparent";
    const config::Icon icon = config::default_window_icon();
    const int stride = gdk_pixbuf_get_rowstride(png);
    for (int row = 0; row < 32; ++row) {
        for (int column = 0; column < 32; ++column) {
            const guint8* file = gdk_pixbuf_read_pixels(png) + row * stride + column * 4;
            const std::uint8_t* shown = icon.rgba.data() + row * 128 + column * 4;
            ASSERT_EQ(shown[3], 255) << "row " << row << ", column " << column;
            for (int channel = 0; channel < 3; ++channel) {
                const double on_white = (file[channel] * file[3] + 255.0 * (255 - file[3])) / 255.0;
                ASSERT_NEAR(shown[channel], on_white, 1.0)
                    << "row " << row << ", column " << column << ", channel " << channel;
            }
        }
    }
    g_object_unref(png);
}

// A page's restart (after an update) with a drive mounted: the mount is ended before the process image is
// replaced, as the tray's quit ends it. The shell is not run: its plugins answer without a display.
TEST(Restart, EndsTheDriveMountFirst) {
    const test::ScratchDir scratch;
    shell::Shell shell;
    manage_app_state(shell.app());
    const auto configuration = context();
    shell.bridge().set_permissions(configuration.permissions);
    shell::process_plugin(before_restart)(shell);

    // A mount as the drive mount records one; its rclone stood in for by a child that would run for a minute,
    // whose remote control does not answer (so there is no write-back queue to wait for).
    auto child = platform::spawn_child({.program = "/bin/sleep", .args = {"60"}, .env = {}, .input = {}});
    ASSERT_TRUE(child.has_value()) << child.error();
    auto& mount = shell.app().state<MountState>();
    mount.store_child(MountProcess{1, child->handle, RcEndpoint{1, "u", "p"}, scratch / "L"});
    mount.record_drive(RecordedDrive{1, "L:"}, std::atomic<bool>(false));

    std::optional<Result<Json>> answer;
    shell.bridge().handle(
        shell::PageCall{"main", config::Origin::Local, "plugin:process|restart", Json::object()},
        [&](Result<Json> result) { answer = std::move(result); });
    // The mount ends on the task runtime; the answer comes back through the main loop, turned here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_TRUE(child->handle.exited()) << "the mount had ended before the answer";
    EXPECT_EQ(current_mount_drive(shell.app()), std::nullopt);
    EXPECT_EQ(mount.child_pid(), std::nullopt);
}

// The exit code is read as the program's commands read their arguments, and must fit an exit status.
TEST(ProcessExit, RefusesACodeThatIsNotA32BitInteger) {
    shell::Shell shell;
    const auto configuration = context();
    shell.bridge().set_permissions(configuration.permissions);
    shell::process_plugin(before_restart)(shell);
    const struct {
        Json code;
        std::string refusal;
    } cases[] = {
        {Json("1"), "invalid type: string \"1\", expected a 64-bit integer"},
        {Json(1.5), "invalid type: floating point `1.5`, expected a 64-bit integer"},
        {Json(std::int64_t{1} << 31), "invalid type: integer `2147483648`, expected a 32-bit integer"},
    };
    for (const auto& [code, refusal] : cases) {
        std::optional<Result<Json>> answer;
        shell.bridge().handle(
            shell::PageCall{"main", config::Origin::Local, "plugin:process|exit", Json{{"code", code}}},
            [&](Result<Json> result) { answer = std::move(result); });
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, fail("invalid args `code` for command `plugin:process|exit`: " + refusal));
    }
}

// The windows and the tray are GTK's, which only the main thread may touch: a call from any other thread ends
// the process with a notice that names it, instead of racing the event loop.
TEST(ShellThreads, AMainThreadCallFromAnotherThreadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    shell::Shell shell;
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{});
    for (const auto& [what, call] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"window_labels", [&] { (void)shell.window_labels(); }},
             {"a window look-up", [&] { (void)shell.window_visible("main"); }},
             {"tray_shown", [&] { (void)shell.tray_shown(); }},
         }) {
        EXPECT_DEATH(std::thread(call).join(), std::string(what) + " was called off the main thread") << what;
    }
}

}  // namespace
}  // namespace zorv
