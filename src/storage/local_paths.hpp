#pragma once

#include <string>
#include <string_view>

// Local paths as the storage commands hand them to rclone and name what they copy.
namespace zorv {

// A local path as it is handed to rclone: a relative one gets "./" in front, so that "-v" is never read as a
// flag nor "x:y" or ":sftp:" as a remote. Absolute and empty paths stay as they are (rclone refuses the
// empty one itself).
std::string rclone_local_path(std::string_view path);

// A local folder's own name: its path's last named component, as the file system has it. "/home/u/ferie/"
// and "/home/u/ferie/." give "ferie", "/home/u/ferie/.." gives "u"; the file system root has none ("").
std::string local_folder_component(std::string_view path);

// The name a local folder goes into the storage under: local_folder_component as text, invalid UTF-8
// replaced.
std::string local_folder_name(std::string_view path);

}  // namespace zorv
