#pragma once

#include <filesystem>
#include <string_view>

namespace zorv {

// The data folder and its subfolders are the user's alone (0700), also when an earlier version made them
// with wider modes.
//
// The program's per-user data folder ("karvelid" under the platform's application-data folder). Created on
// every call; a folder that cannot be created is not an error here, the next file operation in it reports.
std::filesystem::path app_data_dir();

// The data folder's subfolder `name`, absolute, so that a path in it handed to rclone never reads as a remote
// name or a flag. Created with its parents on every call; a folder that cannot be made shows as the failure
// of the file operation that follows.
std::filesystem::path app_data_subdir(std::string_view name);

}  // namespace zorv
