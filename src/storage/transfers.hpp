#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// Whole files between the local disk and the storage: uploads of files and folders into one remote folder,
// the download of one remote file. Neither reports progress; each answers when rclone has finished.
namespace zorv {

// Every transfer writes under a temporary name beside its target and puts the result in place by a rename
// only once it is whole: a transfer cut short (a server gone, a full disk, a killed program) leaves the old
// version where it was, and nobody ever sees a part of a file under the real name. Such a temporary name is
// hidden, short (a name at the length limit still gets one beside it) and random, so that two transfers never
// share one.
Result<std::string> transfer_temp_name();

// Copies the remote file to the local path `dest` by way of a temporary file in the same folder, renamed
// onto `dest` when complete. rclone's start failure reads `start_failure` and the cause; a failed rename
// "Kunne ikke legge filen på plass: " and the cause.
Result<void> copy_to_local_file(std::string remote, const std::filesystem::path& dest,
                                std::string_view start_failure);

// Copies each path, in order, into the remote folder `remote_dir`: a folder into a folder of its own name
// there, anything else straight into it. A file goes up under a hidden name beside its target and is then put
// in place; a folder's content goes into a hidden folder beside its target (unchanged files are not sent
// again) whose files are then put in place; what they replace is moved aside first and removed only once
// the new version stands (replace.hpp). The first failure ends the command with its text; the paths before
// it stay copied. The answer is the number of paths copied.
Result<std::uint32_t> upload_files(const std::vector<std::string>& local_paths, std::string_view remote_dir);

// Copies the remote file to the local path `dest`, creating or replacing it.
Result<void> download_file(std::string_view remote_path, std::string_view dest);

}  // namespace zorv
