#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// Whole files between the local disk and the storage: uploads of files and folders into one remote folder,
// the download of one remote file. Neither reports progress; each answers when rclone has finished.
namespace zorv {

// Copies each path, in order, into the remote folder `remote_dir`: a folder into a folder of its own name
// there, anything else (a file, a path that does not exist) straight into it. The first failure ends the
// command with its text; the paths before it stay copied. The answer is the number of paths copied.
Result<std::uint32_t> upload_files(const std::vector<std::string>& local_paths, std::string_view remote_dir);

// Copies the remote file to the local path `dest`, creating or replacing it.
Result<void> download_file(std::string_view remote_path, std::string_view dest);

}  // namespace zorv
