#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace zorv {

// The whole file as bytes; none when it cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// The most a small state file of the data folder may hold (mount.json, telemetry.flag, usage.json and their
// like): far more than any of them needs, written by this program or by hand.
inline constexpr std::size_t SMALL_FILE_MAX_BYTES = std::size_t{64} * 1024;

// A small state file read whole: only a regular file, never through a symbolic link, and at most `max_bytes`.
// Anything else (a link, a FIFO, a device, a folder, a larger file) fails with a text at once, without
// waiting on it or reading past the limit.
Result<std::string> read_small_file(const std::filesystem::path& path,
                                    std::size_t max_bytes = SMALL_FILE_MAX_BYTES);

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

// An advisory lock (flock) on a file of the data folder, held for as long as this object lives. It excludes
// every other holder of the same file: another process, and another holder in this process alike. The lock
// ends with the process too, however it ends; the file itself stays.
class FileLock {
  public:
    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    // Takes the lock at once or not at all: none when another holder has it. The file is made (0600) when
    // missing; a failure is the file system's text.
    static Result<std::optional<FileLock>> try_take(const std::filesystem::path& path);

    void release();

    // The open file that holds the lock. A child that inherits it holds the lock too, until both have let go.
    int descriptor() const { return fd_; }

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zorv
