#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zorv {

// The whole file as bytes; none when it cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Files of the data folder are the user's alone: every file these functions write has the mode 0600.

// Creates or truncates the file and writes the bytes. The failure is the file system's text.
Result<void> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

// Writes the bytes under a temporary name beside the file, then renames it into place, so a reader sees the
// old content or the new, never a part. The failure is the file system's text; a failed write leaves no
// temporary file behind.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Gives the file, or the folder and everything in it, to its owner alone (files 0600, folders 0700), for
// what another program (rclone) wrote into the data folder with its own modes. Links are not followed;
// failures are ignored.
void keep_to_owner(const std::filesystem::path& path);

}  // namespace zorv
