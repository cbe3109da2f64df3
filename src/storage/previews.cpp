#include "storage/previews.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/app.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "platform/utf8.hpp"
#include "storage/data_url.hpp"
#include "storage/image.hpp"
#include "storage/siphash.hpp"

namespace zorv {
namespace {

std::filesystem::path cache_file(std::string_view path, std::string_view mod_time) {
    return thumb_cache_dir() / thumb_cache_key(path, mod_time);
}

constexpr std::string_view kUnreadableTemp = "Kunne ikke lese temp-fil: ";
// rclone's exit code when --max-transfer stopped it.
constexpr int kTransferLimitReached = 8;

// Why the file cannot be read, in the file system's words. read_file_bytes says only that it failed; a
// second attempt finds the reason.
std::string read_failure(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    char byte;
    const ssize_t got = ::read(fd, &byte, 1);
    const int error = errno;
    ::close(fd);
    return std::strerror(got < 0 ? error : EIO);
}

}  // namespace

std::filesystem::path thumb_cache_dir() {
    return app_data_subdir("thumb-cache");
}

std::uint64_t thumb_key(std::string_view path, std::string_view mod_time) {
    std::string message;
    message.reserve(path.size() + mod_time.size() + 2);
    message.append(path).push_back('\xff');
    message.append(mod_time).push_back('\xff');
    return siphash13(0, 0, message);
}

std::string thumb_cache_key(std::string_view path, std::string_view mod_time) {
    return hex16(thumb_key(path, mod_time)) + ".png";
}

std::optional<std::string> cached_thumbnail(std::string_view path, std::string_view mod_time) {
    auto png = read_file_bytes(cache_file(path, mod_time));
    if (!png) return std::nullopt;
    return data_url("image/png", *png);
}

Result<std::string> thumbnail_from_download(std::string_view path, std::string_view mod_time,
                                            const std::filesystem::path& download) {
    // Opened once, and handed to the picture library as it is: a large picture is never read into memory
    // here. Once open it needs no name, so the download is removed at once.
    const int fd = ::open(download.c_str(), O_RDONLY | O_CLOEXEC);
    std::error_code ignored;
    if (fd < 0) {
        // Of no use to anybody, and the thumbnail cache would keep it for good.
        const std::string error = std::strerror(errno);
        std::filesystem::remove(download, ignored);
        return fail(std::string(kUnreadableTemp) + error);
    }
    std::filesystem::remove(download, ignored);
    auto png = make_thumbnail_png_of_file(fd);
    ::close(fd);
    if (!png) return fail(png.error());
    (void)replace_file_atomically(cache_file(path, mod_time), *png);
    return data_url("image/png", *png);
}

Result<std::string> image_thumb(App& app, std::string_view path, std::string_view mod_time) {
    if (auto cached = cached_thumbnail(path, mod_time)) return *std::move(cached);
    auto download = download_to_temp(app, path);
    if (!download) return fail(download.error());
    return thumbnail_from_download(path, mod_time, *download);
}

Result<std::string> image_full(App& app, std::string_view path) {
    auto bytes = fetch_remote_file(app, path, SizeLimit{FULL_PICTURE_MAX_BYTES, FULL_PICTURE_TOO_LARGE});
    if (!bytes) return fail(bytes.error());
    return data_url(mime_for_path(path), *bytes);
}

Result<std::filesystem::path> download_to_temp(App& app, std::string_view path,
                                               std::optional<SizeLimit> limit) {
    // A "." or ".." segment would read beside or above the storage: refused as every other read refuses it.
    auto file = RemotePath::parse(path);
    if (!file) return fail(file.error());
    auto remote = require_remote(*file);
    if (!remote) return fail(remote.error());
    // A folder fails below once rclone has copied it; the root, always a folder, fails at once, without
    // copying the whole storage to the disk first.
    if (file->is_root()) return fail(std::string(kUnreadableTemp) + std::strerror(EISDIR));
    std::filesystem::path temp = take_download_temp_path(app);
    std::vector<std::string> args{*remote, platform::path_text(temp)};
    if (limit) {
        // rclone does not start a transfer that would pass the limit (it knows the file's size before it
        // starts), and says so with exit code 8: a file too large is refused without a byte downloaded.
        args.insert(args.end(), {"--max-transfer", std::to_string(limit->max_bytes + 1) + "B",
                                 "--cutoff-mode", "cautious"});
    }
    auto copied = run_rclone_to_end("copyto", std::move(args));
    std::error_code ignored;
    if (!copied || copied->exit_code != 0) {
        const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(temp, ignored));
        // Also when rclone could not start: then only a file of an earlier run can stand under this name.
        std::filesystem::remove_all(temp, ignored);
        if (!copied) return fail(copied.error());
        if (folder) return fail(std::string(kUnreadableTemp) + std::strerror(EISDIR));
        if (limit && copied->exit_code == kTransferLimitReached) return fail(std::string(limit->too_large));
        return fail(std::move(copied->errors));
    }
    // A folder path has its content copied into a folder under the temporary name: there is nothing to
    // answer, and a folder left there would stand in the way of a later download under that name.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(temp, ignored))) {
        std::filesystem::remove_all(temp, ignored);
        return fail(std::string(kUnreadableTemp) + std::strerror(EISDIR));
    }
    return temp;
}

Result<std::string> fetch_remote_file(App& app, std::string_view path, std::optional<SizeLimit> limit) {
    auto temp = download_to_temp(app, path, limit);
    if (!temp) return fail(temp.error());
    // A file that grew past the limit while rclone copied it.
    std::error_code unknown;
    if (limit && std::filesystem::file_size(*temp, unknown) > limit->max_bytes && !unknown) {
        std::filesystem::remove(*temp, unknown);
        return fail(std::string(limit->too_large));
    }
    auto bytes = read_file_bytes(*temp);
    if (!bytes) return fail(std::string(kUnreadableTemp) + read_failure(*temp));
    std::error_code ignored;
    std::filesystem::remove(*temp, ignored);
    return *std::move(bytes);
}

std::filesystem::path take_download_temp_path(App& app) {
    const std::uint64_t n = app.state<DownloadCounter>().taken.fetch_add(1);
    // The process id keeps apart the downloads of two processes on one data folder (the program and
    // zorv-invoke, say), whose counters both start at 0: rclone would skip a copy onto a file of the same
    // size and time, and one picture could be answered with another's bytes.
    return thumb_cache_dir() / ("dl-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp");
}

}  // namespace zorv
