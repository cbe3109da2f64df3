#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace zorv {

// Whether the drive is mounted when the main page starts, and the letter the user prefers. Kept in
// mount.json.
struct MountPrefs {
    bool auto_mount = false;
    std::string drive = "L";
};

// mount.json as stored; the defaults when it is missing or does not read.
MountPrefs load_mount_prefs();

// Stores the preferences with the letter reduced to one upper-case A to Z.
Result<void> save_mount_prefs(bool auto_mount, const std::string& drive);

// The reading rules of mount.json, apart from the file: an object with both keys (others ignored) or the
// two-element array [auto_mount, drive].
std::optional<MountPrefs> parse_mount_prefs(std::string_view text);

Json serialize_mount_prefs(const MountPrefs& prefs);

// A drive letter is free unless a mount on its folder answers: a folder that is no mount point, or one whose
// mount is dead (left by an rclone that ended without unmounting; mounting there lifts it first).
bool drive_letter_free(char letter);

// The drive ("M:") a mount will use: the preferred letter when it is free, else the first free one of
// L to Z without X. None when every candidate is taken.
std::optional<std::string> pick_drive_letter(std::string_view preferred,
                                             const std::function<bool(char)>& is_free = drive_letter_free);

}  // namespace zorv
