/*
 * Checks the application context generated from the embedded pages: the program's identity and
 * package record, the two window definitions in their order, the permission count, the window
 * icon, page path joining and the updater's endpoint and key. The context is built once and
 * shared, so every test reads the same values.
 */
#include "config/context.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "updater/minisign.hpp"

namespace zorv::config {
namespace {

const ApplicationContext& context() {
    static const ApplicationContext built = generated_context(embedded_page_assets());
    return built;
}

TEST(GeneratedContext, NamesTheProgram) {
    EXPECT_EQ(context().identity.product_name, "ZorvFiles");
    EXPECT_EQ(context().identity.version, "0.1.2");
    EXPECT_EQ(context().identity.identifier, "no.tessko.karvelid");

    const PackageRecord& package = context().package;
    EXPECT_EQ(package.name, "ZorvFiles");
    EXPECT_EQ(package.version, (updater::SemVer{0, 1, 2, "", ""}));
    EXPECT_EQ(package.internal_name, "karvelid");
    EXPECT_EQ(package.description, "karvelid — din egen private sky + speiling mot Hetzner Storage Box");
    EXPECT_EQ(package.description.size(), 68u);
    EXPECT_FALSE(package.authors.empty());
}

TEST(GeneratedContext, DefinesTheTwoFramelessWindowsInOrder) {
    const auto& windows = context().windows;
    ASSERT_EQ(windows.size(), 2u);

    const WindowDefinition& main = windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(page_path(main.url), "/");
    EXPECT_EQ(main.title, "Zorv Files");
    EXPECT_EQ(main.size, (LogicalSize{1000, 700}));
    EXPECT_EQ(main.min_size, (LogicalSize{720, 520}));
    EXPECT_TRUE(main.visible);

    const WindowDefinition& settings = windows[1];
    EXPECT_EQ(settings.label, "settings");
    EXPECT_EQ(page_path(settings.url), "/settings");
    EXPECT_EQ(settings.title, "Zorv Files – Innstillinger");
    // The length is in UTF-8 bytes: 25 ASCII characters plus the en dash's three bytes give 28.
    EXPECT_EQ(settings.title->size(), 28u);
    EXPECT_EQ(settings.size, (LogicalSize{580, 600}));
    EXPECT_EQ(settings.min_size, (LogicalSize{460, 420}));
    EXPECT_FALSE(settings.visible);

    for (const WindowDefinition& window : windows) {
        EXPECT_FALSE(window.decorations) << window.label;
        EXPECT_FALSE(window.max_size.has_value()) << window.label;
        EXPECT_TRUE(window.resizable) << window.label;
        EXPECT_TRUE(window.focus) << window.label;
        EXPECT_TRUE(window.drag_drop) << window.label;
    }
}

TEST(GeneratedContext, CarriesThePermissionsTheIconAndThePages) {
    EXPECT_EQ(context().permissions.size(), 111u);
    EXPECT_TRUE(context().assets.get("/index.html").has_value());
    ASSERT_TRUE(context().default_window_icon.has_value());
}

TEST(DefaultWindowIcon, IsA32By32OpaqueRgbaPicture) {
    const Icon icon = default_window_icon();
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    for (std::size_t alpha = 3; alpha < icon.rgba.size(); alpha += 4)
        ASSERT_EQ(icon.rgba[alpha], 255) << alpha;
    // Not one flat colour: white ground, blue moon, yellow folder.
    EXPECT_GT(std::ranges::count(icon.rgba, 255), 1000);
    EXPECT_NE(std::ranges::count(icon.rgba, 255), 4096);
}

TEST(PagePath, JoinsTheUrlToTheRootOfTheLocalOrigin) {
    // A page URL is joined to the origin's root, and "index.html" stands for the root itself.
    EXPECT_EQ(page_path("index.html"), "/");
    EXPECT_EQ(page_path("/settings"), "/settings");
    EXPECT_EQ(page_path("settings"), "/settings");
}

TEST(GeneratedContext, CarriesTheUpdatersEndpointAndAKeyItCanRead) {
    const UpdaterSettings& updater = context().updater;
    ASSERT_EQ(updater.endpoints.size(), 1u);
    EXPECT_TRUE(updater.endpoints[0].ends_with("/updates/files/latest.json")) << updater.endpoints[0];
    EXPECT_EQ(updater.pubkey.size(), 152u);
    // The 152-character text must be accepted by read_public_key, the parser the updater uses on
    // the configured key.
    EXPECT_TRUE(updater::read_public_key(updater.pubkey)) << updater.pubkey;
}

}  // namespace
}  // namespace zorv::config
