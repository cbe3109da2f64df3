#include "storage/previews.hpp"

#include <cinttypes>
#include <cstdio>
#include <system_error>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "storage/data_url.hpp"
#include "storage/image.hpp"
#include "storage/siphash.hpp"

namespace zorv {

std::atomic<std::uint64_t> FETCH_COUNTER{0};

namespace {

std::filesystem::path cache_file(std::string_view path, std::string_view mod_time) {
    return thumb_cache_dir() / thumb_cache_key(path, mod_time);
}

}  // namespace

std::filesystem::path thumb_cache_dir() {
    std::filesystem::path folder = app_data_dir() / "thumb-cache";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::uint64_t thumb_key(std::string_view path, std::string_view mod_time) {
    std::string message;
    message.reserve(path.size() + mod_time.size() + 2);
    message.append(path).push_back('\xff');
    message.append(mod_time).push_back('\xff');
    return siphash13(0, 0, message);
}

std::string thumb_cache_key(std::string_view path, std::string_view mod_time) {
    char name[32];
    std::snprintf(name, sizeof name, "%016" PRIx64 ".png", thumb_key(path, mod_time));
    return name;
}

std::optional<std::string> cached_thumbnail(std::string_view path, std::string_view mod_time) {
    auto png = read_file_bytes(cache_file(path, mod_time));
    if (!png) return std::nullopt;
    return data_url("image/png", *png);
}

Result<std::string> thumbnail_from_download(std::string_view path, std::string_view mod_time,
                                            std::string_view bytes) {
    auto png = make_thumbnail_png(bytes);
    if (!png) return fail(png.error());
    (void)replace_file_atomically(cache_file(path, mod_time), *png);
    return data_url("image/png", *png);
}

std::filesystem::path take_download_temp_path() {
    const std::uint64_t n = FETCH_COUNTER.fetch_add(1);
    return thumb_cache_dir() / ("dl-" + std::to_string(n) + ".tmp");
}

}  // namespace zorv
