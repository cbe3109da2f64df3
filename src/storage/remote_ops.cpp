#include "storage/remote_ops.hpp"

#include <algorithm>

#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/text.hpp"

namespace zorv {
namespace {

constexpr std::string_view kInvalidFolderName =
    "Ugyldig mappenavn (kan ikke være tomt eller inneholde skråstrek).";
constexpr std::string_view kInvalidName = "Ugyldig navn (kan ikke være tomt eller inneholde skråstrek).";
// The pages never pass the root; a separator-only path still names it, and moving or purging it would take
// the whole storage with it.
constexpr std::string_view kRootNotRenamed = "Kan ikke gi rot-mappa nytt navn";
constexpr std::string_view kRootNotDeleted = "Kan ikke slette rot-mappa";

// A new name trimmed of white space, or `refusal` when it is empty or holds a separator. A name of "." or
// ".." is refused as a dot segment.
Result<std::string> checked_name(std::string_view name, std::string_view refusal) {
    std::string trimmed = trim_white_space(name);
    if (trimmed.empty() || trimmed.find_first_of("/\\") != std::string::npos)
        return fail(std::string(refusal));
    if (auto checked = check_no_dot_segments(trimmed); !checked) return fail(checked.error());
    return trimmed;
}

bool is_sync_root(std::string_view path) {
    const std::string_view trimmed = trim_separators(path);
    return std::ranges::equal(trimmed, SYNC_ROOT,
                              [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

}  // namespace

Result<void> check_no_dot_segments(std::string_view path) {
    if (has_dot_segment(path)) return fail(std::string(DOT_SEGMENT_REFUSED));
    return {};
}

Result<void> rclone_mkdir(std::string remote) {
    if (auto made = run_rclone("mkdir", {std::move(remote)}); !made) return fail(made.error());
    return {};
}

Result<void> create_folder(std::string_view path, std::string_view name) {
    auto folder_name = checked_name(name, kInvalidFolderName);
    if (!folder_name) return fail(folder_name.error());
    if (auto checked = check_no_dot_segments(path); !checked) return checked;
    const std::string rel = join_remote_path(trim_separators(path), *folder_name);
    auto remote = require_remote(rel);
    if (!remote) return fail(remote.error());
    if (auto made = rclone_mkdir(std::move(*remote)); !made) return made;
    log_activity("ny mappe", rel, "", true);
    return {};
}

Result<void> ensure_pictures_dir() {
    auto remote = require_remote(PICTURES_DIR);
    if (!remote) return fail(remote.error());
    return rclone_mkdir(std::move(*remote));
}

Result<void> rename_remote(std::string_view path, std::string_view new_name) {
    auto name = checked_name(new_name, kInvalidName);
    if (!name) return fail(name.error());
    if (auto checked = check_no_dot_segments(path); !checked) return checked;
    // The parent is taken from the path without separators at its ends, so "docs/a/" is renamed within
    // docs like "docs/a" is, not moved into itself. Only "/" separates here: a "\" is part of a name.
    const std::string_view item = trim_separators(path);
    if (item.empty()) return fail(std::string(kRootNotRenamed));
    const std::size_t slash = item.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : item.substr(0, slash);

    auto source = require_remote(path);
    if (!source) return fail(source.error());
    auto target = require_remote(join_remote_path(parent, *name));
    if (!target) return fail(target.error());
    if (auto moved = run_rclone("moveto", {std::move(*source), std::move(*target)}); !moved)
        return fail(moved.error());
    log_activity("omdøping", *name, last_segment_or_root(path) + " → " + *name, true);
    return {};
}

Result<void> delete_remote(std::string_view path, bool is_dir) {
    if (trim_white_space(path).empty()) return fail(std::string(EMPTY_PATH));
    if (is_sync_root(path)) {
        return fail(
            "«" + std::string(SYNC_ROOT) +
            "»-mappa kan ikke slettes. Åpne den og slett en PC-mappe inni for å avslutte synk for den "
            "maskinen.");
    }
    if (auto checked = check_no_dot_segments(path); !checked) return checked;
    if (trim_separators(path).empty()) return fail(std::string(kRootNotDeleted));

    auto remote = require_remote(path);
    if (!remote) return fail(remote.error());
    if (auto deleted = run_rclone(is_dir ? "purge" : "deletefile", {std::move(*remote)}); !deleted)
        return fail(deleted.error());
    log_activity("sletting", last_segment_or_root(path), is_dir ? "mappe" : "fil", true);
    return {};
}

}  // namespace zorv
