#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"
#include "config/icons.hpp"
#include "config/permissions.hpp"
#include "core/result.hpp"
#include "updater/semver.hpp"

// The program's built-in description of itself, which the start-up hands to the shell: identity, package
// record, the two windows, the pages' permissions, the default window icon and the embedded pages. Nothing
// of it is read at run time; it is constant data, assembled once.
namespace zorv::config {

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;  // also the name of the credential service
};

// The shell's description of the running program; its version is the one an update is compared with.
struct PackageRecord {
    std::string name;
    updater::SemVer version;
    std::string authors;
    std::string description;
    std::string internal_name;
};

struct LogicalSize {
    int width;
    int height;

    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// The window the program opens with, and the one its tray icon brings back.
inline constexpr std::string_view MAIN_WINDOW = "main";

// One window as the shell creates it at start. The defaults are the shell's for an option a definition
// leaves out; only the options the program sets or the shell honours are here.
struct WindowDefinition {
    std::string_view label = MAIN_WINDOW;
    std::string_view url = "index.html";  // app-relative page address
    std::optional<std::string_view> title;
    LogicalSize size{800, 600};
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    bool decorations = true;  // the system's frame and title bar
    bool visible = true;      // shown at start
    bool resizable = true;
    bool focus = true;      // takes the focus when shown
    bool drag_drop = true;  // files dropped on the window reach the page as events
};

// The page address of a window definition's url: "index.html" is the root of the local origin, any other
// url is joined to that root.
std::string page_path(std::string_view url);

// The program's windows, in the order the shell creates them: the main window, shown at start, and the
// settings window, hidden. The one place that names them: the pages' permissions and the tray's handling of
// a close request go by this list.
std::vector<WindowDefinition> window_definitions();

// How the program updates itself (the updater plugin reads these).
struct UpdaterSettings {
    // One address: the update manifest, at the path /updates/files/latest.json of the update host.
    std::vector<std::string> endpoints;
    // The key every update package must be signed with: the Base64 text of a minisign public-key file.
    std::string pubkey;
};

struct ApplicationContext {
    Identity identity;
    PackageRecord package;
    std::vector<WindowDefinition> windows;  // in the order the shell creates them
    PermissionTable permissions;
    UpdaterSettings updater;
    std::optional<Icon> default_window_icon;
    AssetTable assets;
};

// Assembles the whole configuration around the page assets. Its values are constants: it cannot fail but
// for lack of memory. The start-up calls it once, on a thread with a large stack.
ApplicationContext generated_context(AssetTable assets);

}  // namespace zorv::config
