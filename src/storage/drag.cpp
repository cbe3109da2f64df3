#include "storage/drag.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <system_error>

#include "core/app.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "platform/utf8.hpp"
#include "storage/siphash.hpp"
#include "storage/transfers.hpp"

namespace zorv {
namespace {

constexpr char kDragIcon[] =
#include "drag_icon_png.inc"
    ;

constexpr std::string_view kIconName = "drag-icon.png";

using platform::path_text;

// The subfolder of one remote folder: its trimmed path hashed to 16 hexadecimal digits, so any folder
// name, however long or odd, gives one short, safe folder name.
std::string folder_key(const RemotePath& remote_folder) {
    return hex16(siphash13(0, 0, remote_folder.text()));
}

}  // namespace

extern const std::string_view DRAG_ICON_PNG{kDragIcon, sizeof kDragIcon - 1};

std::filesystem::path drag_cache_dir() {
    return app_data_subdir("drag-cache");
}

Result<std::string> ensure_drag_cache() {
    const std::filesystem::path icon = drag_cache_dir() / kIconName;
    struct stat metadata;
    if (::stat(icon.c_str(), &metadata) != 0) {
        if (auto written = replace_file_atomically(icon, DRAG_ICON_PNG); !written)
            return fail("Kunne ikke skrive drag-ikon: " + written.error());
    }
    return path_text(icon);
}

Result<DragTarget> drag_target(const RemotePath& remote_path) {
    if (remote_path.is_root()) return fail(std::string(ROOT_NOT_DRAGGABLE));
    std::string name(remote_path.name());
    std::filesystem::path folder_path = drag_cache_dir() / folder_key(remote_path.parent());
    std::error_code ignored;
    std::filesystem::create_directories(folder_path, ignored);
    std::filesystem::permissions(folder_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::path dest = folder_path / name;
    return DragTarget{std::move(name), std::move(dest)};
}

std::optional<std::int64_t> parse_mod_time(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS, an optional fraction, then Z or ±HH:MM.
    const std::string owned(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    if (std::sscanf(owned.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    std::string_view rest = text.substr(19);
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        const std::size_t digits = rest.find_first_not_of("0123456789");
        if (digits == 0) return std::nullopt;
        rest.remove_prefix(digits == std::string_view::npos ? rest.size() : digits);
    }
    std::int64_t offset = 0;
    if (rest == "Z") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        int hours = 0, minutes = 0;
        if (std::sscanf(std::string(rest).c_str() + 1, "%2d:%2d", &hours, &minutes) != 2) return std::nullopt;
        offset = (rest[0] == '+' ? 1 : -1) * (std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60);
    } else {
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&fields)) - offset;
}

std::optional<StoredStamp> stored_stamp(const std::string& remote) {
    auto output = run_rclone("lsjson", {remote, "--stat"});
    if (!output) return std::nullopt;
    auto item = parse_json(*output);
    if (!item || !item->is_object()) return std::nullopt;
    const auto size = item->find("Size");
    const auto mod_time = item->find("ModTime");
    if (size == item->end() || mod_time == item->end() || !mod_time->is_string()) return std::nullopt;
    auto bytes = as_int64(*size);
    auto seconds = parse_mod_time(mod_time->get<std::string>());
    if (!bytes || !seconds) return std::nullopt;
    return StoredStamp{*bytes, *seconds};
}

bool staged_copy_reusable(const std::filesystem::path& dest, bool is_dir, std::int64_t size,
                          const std::optional<StoredStamp>& stored) {
    if (size < 0 || is_dir || !stored) return false;
    struct stat metadata;
    if (::stat(dest.c_str(), &metadata) != 0) return false;
    return S_ISREG(metadata.st_mode) && metadata.st_size == size && stored->size == size &&
           metadata.st_mtim.tv_sec == stored->mod_seconds;
}

Result<Json> stage_for_drag(App& app, std::string_view remote_path, bool is_dir, std::int64_t size) {
    if (trim_white_space(remote_path).empty()) return fail(std::string(EMPTY_PATH));
    // A "." or ".." segment would put the copy beside its folder in the drag cache (or on the cache itself),
    // and rclone would read it as the folder above the item.
    auto item = RemotePath::parse(remote_path);
    if (!item) return fail(item.error());
    auto remote = require_remote(*item);
    if (!remote) return fail(remote.error());
    if (!item->is_root()) remove_staged_copies(app, STAGED_COPY_LIFETIME);
    auto target = drag_target(*item);
    if (!target) return fail(target.error());

    const auto one_at_a_time = app.state<DragCopyLocks>().hold(target->dest);
    // Only a copy that may be reused costs a look at the storage's file.
    struct stat metadata;
    const bool candidate = !is_dir && size >= 0 && ::stat(target->dest.c_str(), &metadata) == 0;
    if (!staged_copy_reusable(target->dest, is_dir, size,
                              candidate ? stored_stamp(*remote) : std::optional<StoredStamp>())) {
        constexpr std::string_view kStartFailure = "rclone-nedlasting feilet: ";
        if (is_dir) {
            // The staged folder is brought in line with the storage's, deletions included, so a drag never
            // hands over a file deleted there since. A folder that could not be staged whole (a full disk)
            // is removed rather than dragged half.
            auto synced = run_rclone("sync", {*remote, path_text(target->dest)},
                                     {.start_failure = std::string(kStartFailure)});
            if (!synced) {
                std::error_code ignored;
                std::filesystem::remove_all(target->dest, ignored);
                return fail(synced.error());
            }
        } else if (auto copied = copy_to_local_file(*remote, target->dest, kStartFailure); !copied) {
            return fail(copied.error());
        }
        // rclone writes with the umask's modes; the copies are the user's alone like the rest of the data.
        keep_to_owner(target->dest);
        log_activity("dra ut", target->local_name, is_dir ? "mappe" : "fil", true);
    }
    auto icon = ensure_drag_cache();
    if (!icon) return fail(icon.error());
    // Handed out now: the copy's access time says so to remove_staged_copies (its modification time is the
    // storage's).
    const timespec handed_out[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    ::utimensat(AT_FDCWD, target->dest.c_str(), handed_out, AT_SYMLINK_NOFOLLOW);
    return staged_drag(target->dest, *icon);
}

Json staged_drag(const std::filesystem::path& file, std::string_view icon) {
    return Json{{"file", path_text(file)}, {"icon", std::string(icon)}};
}

DragCopyLocks::Guard DragCopyLocks::hold(const std::filesystem::path& dest) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !busy_.contains(dest); });
    busy_.insert(dest);
    return Guard(*this, dest);
}

std::optional<DragCopyLocks::Guard> DragCopyLocks::try_hold(const std::filesystem::path& dest) {
    std::lock_guard lock(mutex_);
    if (busy_.contains(dest)) return std::nullopt;
    busy_.insert(dest);
    return Guard(*this, dest);
}

void remove_staged_copies(App& app, std::optional<std::chrono::seconds> unused_for) {
    namespace fs = std::filesystem;
    const auto now = std::chrono::system_clock::now();
    std::error_code ignored;
    for (const auto& folder : fs::directory_iterator(drag_cache_dir(), ignored)) {
        if (!folder.is_directory(ignored) || folder.is_symlink(ignored)) continue;  // the icon
        for (const auto& copy : fs::directory_iterator(folder.path(), ignored)) {
            if (unused_for) {
                // The time a copy was last handed out is its access time (set by every staging).
                struct stat metadata;
                if (::lstat(copy.path().c_str(), &metadata) != 0) continue;
                const auto used =
                    std::chrono::system_clock::time_point(std::chrono::seconds(metadata.st_atim.tv_sec));
                if (now - used < *unused_for) continue;
            }
            const auto not_staging = app.state<DragCopyLocks>().try_hold(copy.path());
            if (not_staging) fs::remove_all(copy.path(), ignored);
        }
        // Only an emptied folder goes; one that a staging has just made stays for it.
        fs::remove(folder.path(), ignored);
    }
}

void DragCopyLocks::release(const std::filesystem::path& dest) {
    {
        std::lock_guard lock(mutex_);
        busy_.erase(dest);
    }
    released_.notify_all();
}

}  // namespace zorv
