#include "storage/remote_ops.hpp"

#include <algorithm>
#include <span>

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
    if (trimmed.empty() || holds_separator(trimmed)) return fail(std::string(refusal));
    if (has_dot_segment(trimmed)) return fail(std::string(DOT_SEGMENT_REFUSED));
    return trimmed;
}

bool is_sync_root(const RemotePath& path) {
    return std::ranges::equal(path.text(), SYNC_ROOT,
                              [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// rclone's moveto replaces a file and merges a folder into one of the same name, losing what stood there. A
// rename runs it so that it leaves a name that is taken alone, and says so, within its one run:
//  - a file onto a file: --ignore-existing passes it over and keeps the source;
//  - a file onto a folder fails ("is a directory not a file"), and so does a folder onto a file ("Source
//    doesn't exist or is a directory and destination is a file");
//  - a folder onto a folder: the server-side move refuses it ("destination already exists", on an INFO line),
//    and rclone would fall back to moving its files one by one into the folder that is there. That fallback
//    is the only part of moveto that reads the rename-tracking strategy: an unknown one makes it stop before
//    it moves anything;
//  - what was moved rclone says on its INFO lines, so a run that ends well without one passed the name over.
// Every check is rclone's own, made before anything moves, so it holds alike on every SFTP server, and none
// costs a request more than the plain moveto.
constexpr std::string_view kMovedMarkers[] = {"Moved (server-side)", "Server side directory move succeeded"};
constexpr std::string_view kTakenMarkers[] = {
    "is a directory not a file",
    "destination is a file",
    "destination already exists",
};

const RcloneSettings kRefusingTakenNames = {
    {"RCLONE_IGNORE_EXISTING", "true"},
    {"RCLONE_TRACK_RENAMES_STRATEGY", "no-merge"},
    {"RCLONE_LOG_LEVEL", "INFO"},
    {"RCLONE_STATS_LOG_LEVEL", "DEBUG"},
};

bool says_any(std::string_view text, std::span<const std::string_view> markers) {
    return std::ranges::any_of(markers, [text](std::string_view marker) { return text.contains(marker); });
}

// Moves `source` to `target`. Fails with the refusal of a taken name (nothing moved), or rclone's text.
Result<void> move_unless_taken(std::string source, std::string target, std::string_view name) {
    auto run = run_rclone_to_end("moveto", {std::move(source), std::move(target)},
                                 {.settings = kRefusingTakenNames});
    if (!run) return fail(run.error());
    const bool moved = run->exit_code == 0 && says_any(run->errors, kMovedMarkers);
    if (moved) return {};
    if (run->exit_code == 0 || says_any(run->errors, kTakenMarkers))
        return fail("«" + std::string(name) + "» " + std::string(NAME_TAKEN));
    return fail(std::move(run->errors));
}

}  // namespace

Result<void> rclone_mkdir(std::string remote) {
    if (auto made = run_rclone("mkdir", {std::move(remote)}); !made) return fail(made.error());
    return {};
}

Result<void> create_folder(std::string_view path, std::string_view name) {
    auto folder_name = checked_name(name, kInvalidFolderName);
    if (!folder_name) return fail(folder_name.error());
    auto parent = RemotePath::parse(path);
    if (!parent) return fail(parent.error());
    auto folder = parent->join(*folder_name);
    if (!folder) return fail(folder.error());
    auto remote = require_remote(*folder);
    if (!remote) return fail(remote.error());
    if (auto made = rclone_mkdir(std::move(*remote)); !made) return made;
    log_activity("ny mappe", folder->text(), "", true);
    return {};
}

Result<void> ensure_pictures_dir() {
    auto pictures = RemotePath::parse(PICTURES_DIR);
    if (!pictures) return fail(pictures.error());
    auto remote = require_remote(*pictures);
    if (!remote) return fail(remote.error());
    return rclone_mkdir(std::move(*remote));
}

Result<void> rename_remote(std::string_view path, std::string_view new_name) {
    auto name = checked_name(new_name, kInvalidName);
    if (!name) return fail(name.error());
    auto item = RemotePath::parse(path);
    if (!item) return fail(item.error());
    if (item->is_root()) return fail(std::string(kRootNotRenamed));
    // The parent is taken from the path without separators at its ends, so "docs/a/" is renamed within
    // docs like "docs/a" is, not moved into itself. Only "/" separates here: a "\" is part of a name.
    const std::string_view item_text = item->text();
    const std::size_t slash = item_text.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : item_text.substr(0, slash);
    auto renamed = RemotePath::parse(join_remote_path(parent, *name));
    if (!renamed) return fail(renamed.error());

    auto storage = require_storage();
    if (!storage) return fail(storage.error());
    auto source = (*storage)(*item);
    if (!source) return fail(source.error());
    auto target = (*storage)(*renamed);
    if (!target) return fail(target.error());
    // Onto its own name nothing moves, and nothing is in the way.
    if (*renamed == *item) {
        if (auto moved = run_rclone("moveto", {std::move(*source), std::move(*target)}); !moved)
            return fail(moved.error());
    } else if (auto moved = move_unless_taken(std::move(*source), std::move(*target), *name); !moved) {
        return moved;
    }
    log_activity("omdøping", *name, last_segment_or_root(path) + " → " + *name, true);
    return {};
}

Result<void> delete_remote(std::string_view path, bool is_dir) {
    if (trim_white_space(path).empty()) return fail(std::string(EMPTY_PATH));
    auto item = RemotePath::parse(path);
    if (!item) return fail(item.error());
    if (is_sync_root(*item)) {
        return fail(
            "«" + std::string(SYNC_ROOT) +
            "»-mappa kan ikke slettes. Åpne den og slett en PC-mappe inni for å avslutte synk for den "
            "maskinen.");
    }
    if (item->is_root()) return fail(std::string(kRootNotDeleted));

    auto remote = require_remote(*item);
    if (!remote) return fail(remote.error());
    if (auto deleted = run_rclone(is_dir ? "purge" : "deletefile", {std::move(*remote)}); !deleted)
        return fail(deleted.error());
    log_activity("sletting", last_segment_or_root(path), is_dir ? "mappe" : "fil", true);
    return {};
}

}  // namespace zorv
