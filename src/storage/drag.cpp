#include "storage/drag.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/app.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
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

bool staged_copy_reusable(const std::filesystem::path& dest, bool is_dir, std::int64_t size) {
    if (size < 0 || is_dir) return false;
    struct stat metadata;
    if (::stat(dest.c_str(), &metadata) != 0) return false;
    return S_ISREG(metadata.st_mode) && metadata.st_size == size;
}

Result<Json> stage_for_drag(App& app, std::string_view remote_path, bool is_dir, std::int64_t size) {
    if (trim_white_space(remote_path).empty()) return fail(std::string(EMPTY_PATH));
    // A "." or ".." segment would put the copy beside its folder in the drag cache (or on the cache itself),
    // and rclone would read it as the folder above the item.
    auto item = RemotePath::parse(remote_path);
    if (!item) return fail(item.error());
    auto remote = require_remote(*item);
    if (!remote) return fail(remote.error());
    auto target = drag_target(*item);
    if (!target) return fail(target.error());

    const auto one_at_a_time = app.state<DragCopyLocks>().hold(target->dest);
    if (!staged_copy_reusable(target->dest, is_dir, size)) {
        // A folder's content is copied into the local folder (nothing there is deleted); a file replaces
        // its earlier copy only once it has arrived whole.
        constexpr std::string_view kStartFailure = "rclone-nedlasting feilet: ";
        if (is_dir) {
            auto copied = run_rclone("copy", {*remote, path_text(target->dest)},
                                     {.start_failure = std::string(kStartFailure)});
            if (!copied) return fail(copied.error());
        } else if (auto copied = copy_to_local_file(*remote, target->dest, kStartFailure); !copied) {
            return fail(copied.error());
        }
        // rclone writes with the umask's modes; the copies are the user's alone like the rest of the data.
        keep_to_owner(target->dest);
        log_activity("dra ut", target->local_name, is_dir ? "mappe" : "fil", true);
    }
    auto icon = ensure_drag_cache();
    if (!icon) return fail(icon.error());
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

void DragCopyLocks::release(const std::filesystem::path& dest) {
    {
        std::lock_guard lock(mutex_);
        busy_.erase(dest);
    }
    released_.notify_all();
}

}  // namespace zorv
