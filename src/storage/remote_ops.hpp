#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

// The changes the file browser makes in the storage: a new folder, the pictures folder, a rename, a delete.
// Each validates its arguments first, then reaches the storage through the session, runs one rclone
// subcommand and, after a success, writes one activity row (the pictures folder excepted).
namespace zorv {

// The storage-root folder the pictures view shows.
inline constexpr std::string_view PICTURES_DIR = "Bilder";
// The storage-root folder under which the mirror keeps one folder per computer; it may not be deleted.
inline constexpr std::string_view SYNC_ROOT = "Sync";

// A rename onto a name that is already taken in the folder, after «NAME».
inline constexpr std::string_view NAME_TAKEN = "finnes allerede i denne mappa.";

// rclone mkdir of the remote; an existing folder is a success.
Result<void> rclone_mkdir(std::string remote);

// Makes the folder `name` (trimmed of white space) inside the folder at `path`.
Result<void> create_folder(std::string_view path, std::string_view name);

// Makes sure PICTURES_DIR exists. Writes no activity row.
Result<void> ensure_pictures_dir();

// Renames the file or folder at `path` within its folder. The storage root cannot be renamed, nor an item
// onto a name another file or folder of the folder already has.
Result<void> rename_remote(std::string_view path, std::string_view new_name);

// Deletes the file at `path`, or with `is_dir` the folder and all of its content. The storage root and the
// top folder SYNC_ROOT cannot be deleted.
Result<void> delete_remote(std::string_view path, bool is_dir);

}  // namespace zorv
