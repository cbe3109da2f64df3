#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

// Picture previews: thumbnails from a cache in the data folder, full pictures downloaded anew, both
// answered as data URLs, so the page never touches the storage or the disk itself.
namespace zorv {

class App;

// The thumbnail of the picture at `path` (a storage path) as a PNG data URL: from the cache when it holds
// one (no session, no download), else downloaded, decoded, scaled into 400 × 400 and stored in the cache.
Result<std::string> image_thumb(App& app, std::string_view path, std::string_view mod_time);

// The largest file image_full answers. Its data URL, a third larger than the file, is held by the program,
// the page bridge and the web view at once; a larger picture is refused, not shown.
inline constexpr std::uint64_t FULL_PICTURE_MAX_BYTES = 50'000'000;
inline constexpr std::string_view FULL_PICTURE_TOO_LARGE = "Bildet er for stort til å vises (mer enn 50 MB).";

// The whole file at `path` as a data URL of its type by extension, downloaded anew on every call and
// neither decoded nor checked. A file over FULL_PICTURE_MAX_BYTES fails with FULL_PICTURE_TOO_LARGE.
Result<std::string> image_full(App& app, std::string_view path);

// The remote file copied by rclone into a temporary file of the thumbnail cache (take_download_temp_path),
// whose path is the result. A path with a "." or ".." segment is refused before anything else; a folder path
// fails as unreadable ("Kunne ikke lese temp-fil: ") and leaves nothing behind, and so does a failed copy.
// With `max_bytes`, a larger file is not copied at all, and fails with `too_large`.
struct SizeLimit {
    std::uint64_t max_bytes;
    std::string_view too_large;
};
Result<std::filesystem::path> download_to_temp(App& app, std::string_view path,
                                               std::optional<SizeLimit> limit = std::nullopt);

// The whole remote file in memory: download_to_temp, then the file read and removed, unless reading it
// failed ("Kunne ikke lese temp-fil: ", and the file stays). A file over the limit fails as download_to_temp
// fails it.
Result<std::string> fetch_remote_file(App& app, std::string_view path,
                                      std::optional<SizeLimit> limit = std::nullopt);

// The data folder's "thumb-cache", created with its parents on every call; a folder that cannot be made
// shows as the failure of the read or write that follows.
std::filesystem::path thumb_cache_dir();

// ThumbKey: SipHash-1-3 with an all-zero key over the path, a 0xFF byte, the modification time and another
// 0xFF byte. The texts count exactly as the page sends them, so a changed modification time is a new key.
std::uint64_t thumb_key(std::string_view path, std::string_view mod_time);

// The cache file's name: the key as 16 lower-case hexadecimal digits, then ".png".
std::string thumb_cache_key(std::string_view path, std::string_view mod_time);

// The thumbnail's data URL when the cache holds a file for the picture, whatever the file contains. No
// session and no download are needed for it.
std::optional<std::string> cached_thumbnail(std::string_view path, std::string_view mod_time);

// The thumbnail of the downloaded picture in the file `download` as a data URL, stored in the cache on the
// way. The file is opened once and read by the picture library itself, and removed as soon as it is open; a
// file that cannot be opened fails as unreadable ("Kunne ikke lese temp-fil: ") and is removed too. The cache
// file is written under another name and renamed into place, so a reader never sees part of it; a failed
// write is not reported. A picture that cannot be decoded or encoded leaves no cache file.
Result<std::string> thumbnail_from_download(std::string_view path, std::string_view mod_time,
                                            const std::filesystem::path& download);

// Application-long state: the downloads so far, each of which takes one value for the name of its temporary
// file.
struct DownloadCounter {
    std::atomic<std::uint64_t> taken{0};
};

// Takes the application's next counter value N and names the download's temporary file: "dl-PID-N.tmp" in
// the thumbnail cache, PID being this process's id.
std::filesystem::path take_download_temp_path(App& app);

}  // namespace zorv
