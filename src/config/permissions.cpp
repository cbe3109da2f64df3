/*
 * Builds the pages' permission table and checks calls against it. Each command key is formed from
 * a family name and a command name, and every key gets the same grant: local origin and every
 * window label from window_definitions. check looks up the key, then accepts the caller if a grant
 * for that key has the caller's origin and names the caller's window or webview; anything else
 * fails with the ACL text. Opener addresses are checked apart from this, against '*' glob
 * patterns.
 */
#include "config/permissions.hpp"

#include <algorithm>
#include <array>

#include "config/context.hpp"

namespace zorv::config {
namespace {

// The granted commands, by family. The key of each is "plugin:" + family + "|" + command.
struct Family {
    // The family's name, which forms the middle part of every key built from this family.
    std::string_view name;
    // Views one of the constant arrays below; those have static storage, so the span stays valid.
    std::span<const std::string_view> commands;
};

// The command names of each family. Each name becomes one key, for example "plugin:app|version".
constexpr std::string_view kApp[] = {"bundle_type",       "identifier",      "name",
                                     "register_listener", "remove_listener", "supports_multiple_windows",
                                     "version",           "shell_version"};
constexpr std::string_view kDialog[] = {"message", "open", "save"};
constexpr std::string_view kDrag[] = {"start_drag"};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"};
// Only the commands are granted here; the addresses these commands may open are held in the table
// apart, from kOpenerUrls.
constexpr std::string_view kOpener[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kProcess[] = {"exit", "restart"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {"get_by_id",
                                      "new",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_icon_as_template",
                                      "set_icon_with_as_template",
                                      "set_menu",
                                      "set_show_menu_on_left_click",
                                      "set_temp_dir_path",
                                      "set_title",
                                      "set_tooltip",
                                      "set_visible"};
constexpr std::string_view kUpdater[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                         "webview_size"};
constexpr std::string_view kWindow[] = {"activity_name",
                                        "available_monitors",
                                        "close",
                                        "current_monitor",
                                        "cursor_position",
                                        "get_all_windows",
                                        "hide",
                                        "inner_position",
                                        "inner_size",
                                        "internal_toggle_maximize",
                                        "is_always_on_top",
                                        "is_closable",
                                        "is_decorated",
                                        "is_enabled",
                                        "is_focused",
                                        "is_fullscreen",
                                        "is_maximizable",
                                        "is_maximized",
                                        "is_minimizable",
                                        "is_minimized",
                                        "is_resizable",
                                        "is_visible",
                                        "minimize",
                                        "monitor_from_point",
                                        "outer_position",
                                        "outer_size",
                                        "primary_monitor",
                                        "scale_factor",
                                        "scene_identifier",
                                        "set_focus",
                                        "show",
                                        "start_dragging",
                                        "theme",
                                        "title",
                                        "toggle_maximize"};

// The families in the order granted_keys walks them, with each family's commands in array order. A
// name added to any array above is granted to every window.
constexpr std::array kFamilies = {
    Family{"app", kApp},         Family{"dialog", kDialog},
    Family{"drag", kDrag},       Family{"event", kEvent},
    Family{"image", kImage},     Family{"menu", kMenu},
    Family{"opener", kOpener},   Family{"path", kPath},
    Family{"process", kProcess}, Family{"resources", kResources},
    Family{"tray", kTray},       Family{"updater", kUpdater},
    Family{"webview", kWebview}, Family{"window", kWindow},
};

// The opener family may open only these addresses.
constexpr std::string_view kOpenerUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Keys live as long as the program: the table's map holds views of them.
const std::vector<std::string>& granted_keys() {
    // Built once on the first call and held in a function-local static, so these strings outlive
    // the string_view keys of the map that window_permissions builds.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> all;
        for (const Family& family : kFamilies) {
            for (const std::string_view command : family.commands) {
                // Example: family "dialog" with command "open" gives "plugin:dialog|open".
                all.push_back("plugin:" + std::string(family.name) + "|" + std::string(command));
            }
        }
        return all;
    }();
    return keys;
}

// Compares labels exactly; nothing in the list is expanded as a pattern, and an empty list names
// no label.
bool names(const std::vector<std::string_view>& patterns, std::string_view label) {
    return std::ranges::find(patterns, label) != patterns.end();
}

}  // namespace

// The failure text that check returns for any refused key; it names the key.
std::string not_allowed_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy matching with one backtrack point: the last "*" seen.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // Records where the star is and the text position it starts from; at this point the star
        // matches nothing yet.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch after a star, the star takes one more character and matching starts
            // again just after the star.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the end of the pattern match the empty rest, so "tel:*" matches "tel:"; any
    // other leftover pattern character means no match.
    return p == pattern.size();
}

// A key missing from the map fails in the same way as a key whose grants all fail to fit; among
// several grants, the first that fits accepts the call.
Result<void> PermissionTable::check(std::string_view key, const Caller& caller) const {
    if (const auto found = grants_.find(key); found != grants_.end()) {
        for (const Grant& grant : found->second) {
            // The origin must match exactly before the window or webview lists are looked at.
            if (grant.origin != caller.origin) continue;
            if (names(grant.windows, caller.window) || names(grant.webviews, caller.webview)) return {};
        }
    }
    return fail(not_allowed_text(key));
}

// True if any stored pattern matches the whole address; with no patterns, every address is
// refused.
bool PermissionTable::opener_allows(std::string_view url) const {
    return std::ranges::any_of(opener_urls_,
                               [&](std::string_view pattern) { return glob_match(pattern, url); });
}

PermissionTable window_permissions() {
    // One grant shared by every key: local origin, no webview labels, and the window labels added
    // just below.
    Grant every_window{{}, {}, Origin::Local};
    // The labels come from window_definitions, so a window added there gets every command with no
    // change here.
    for (const WindowDefinition& window : window_definitions())
        every_window.windows.emplace_back(window.label);
    std::unordered_map<std::string_view, std::vector<Grant>> grants;
    // The map's keys view the static strings of granted_keys, which is why those strings must live
    // as long as the program; each key gets its own copy of the grant.
    for (const std::string& key : granted_keys()) grants[key].push_back(every_window);
    // The opener patterns are copied into the table in the order they are listed.
    return PermissionTable(std::move(grants), {std::begin(kOpenerUrls), std::end(kOpenerUrls)});
}

}  // namespace zorv::config
