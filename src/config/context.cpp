/*
 * Assembles the constant application context: the two window definitions, a package record built
 * from the identity, the permission table, the updater settings, the default icon and the assets
 * passed in. generated_context takes the parsed version through value(), so it needs app_version()
 * to be a valid semantic version.
 */
#include "config/context.hpp"

#include "core/version.hpp"

namespace zorv::config {
namespace {

constexpr std::string_view kDescription =
    "karvelid — din egen private sky + speiling mot Hetzner Storage Box";

}  // namespace

// Example: "index.html" gives "/", "settings" gives "/settings", and "/settings" is returned
// unchanged.
std::string page_path(std::string_view url) {
    if (url == "index.html") return "/";
    return url.starts_with('/') ? std::string(url) : "/" + std::string(url);
}

std::vector<WindowDefinition> window_definitions() {
    // The main window keeps the default label and url, so it is "main" at "index.html". Both
    // windows turn decorations off.
    WindowDefinition main_window;
    main_window.title = "Zorv Files";
    main_window.size = {1000, 700};
    main_window.min_size = LogicalSize{720, 520};
    main_window.decorations = false;

    WindowDefinition settings_window;
    settings_window.label = "settings";
    settings_window.url = "/settings";
    settings_window.title = "Zorv Files – Innstillinger";
    settings_window.size = {580, 600};
    settings_window.min_size = LogicalSize{460, 420};
    settings_window.decorations = false;
    // Unlike the main window, the settings window is created hidden.
    settings_window.visible = false;
    return {main_window, settings_window};
}

ApplicationContext generated_context(AssetTable assets) {
    // The package record's name and version are taken from this identity, so the two cannot drift
    // apart.
    const Identity identity{"ZorvFiles", app_version(), "no.tessko.karvelid"};
    return ApplicationContext{
        .identity = identity,
        .package =
            PackageRecord{
                .name = std::string(identity.product_name),
                .version = updater::parse_semver(identity.version).value(),
                .authors = "tessko",
                .description = std::string(kDescription),
                .internal_name = "karvelid",
            },
        .windows = window_definitions(),
        .permissions = window_permissions(),
        .updater = UpdaterSettings{.endpoints = {ZORV_UPDATE_ENDPOINT}, .pubkey = ZORV_UPDATER_PUBKEY},
        .default_window_icon = default_window_icon(),
        .assets = assets,
    };
}

}  // namespace zorv::config
