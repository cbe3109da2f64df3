#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/remote_path.hpp"
#include "core/result.hpp"

// Drag-out staging: local copies of storage items in the data folder's "drag-cache", ready for a native
// drag, and the icon shown while dragging.
namespace zorv {

class App;

// Puts a local copy of the storage item at `remote_path` into the drag cache and answers StagedDrag. A
// file already staged with the listed size, and with the storage's size and time, is handed out again without
// a download; anything else is downloaded with rclone, which writes the activity row "dra ut": a file by
// "copyto" under a temporary name renamed onto the copy, a folder by "sync" (the staged folder brought in
// line with the storage's, deletions included; a folder that cannot be staged whole is removed). Stagings
// of one local copy run one after another.
Result<Json> stage_for_drag(App& app, std::string_view remote_path, bool is_dir, std::int64_t size);

inline constexpr std::string_view ROOT_NOT_DRAGGABLE = "Kan ikke dra ut rot-mappa";

// The drag icon: a 32 × 32 opaque 8-bit RGBA PNG (chunks IHDR, IDAT and IEND only) of a blue crescent with
// a small yellow folder on a white ground, made at build time from icon/drag_icon.txt.
extern const std::string_view DRAG_ICON_PNG;

// The data folder's "drag-cache", created with its parents on every call (a failure is left to the file
// operation that follows).
std::filesystem::path drag_cache_dir();

// Makes sure the drag cache and its "drag-icon.png" exist and answers the icon's path as text. The icon is
// written only when its metadata cannot be read; whatever already stands under that name is left alone.
Result<std::string> ensure_drag_cache();

// Where an item's staged copy goes.
struct DragTarget {
    std::string local_name;      // the item's own name: the staged copy's name and the activity row's target
    std::filesystem::path dest;  // drag-cache/<key of the item's remote folder>/<local name>
};

// The staged copy of the item at `remote_path`; the storage root cannot be staged. Each remote folder has
// its own subfolder in the drag cache, so the dragged copy keeps the item's own name and never carries the
// content of an item of the same name in another folder.
Result<DragTarget> drag_target(const RemotePath& remote_path);

// What the storage says of a file: its size and its modification time, in whole seconds since 1970.
struct StoredStamp {
    std::int64_t size = 0;
    std::int64_t mod_seconds = 0;
};

// The stamp of the file at `remote` (rclone lsjson --stat); none when the storage cannot tell it.
std::optional<StoredStamp> stored_stamp(const std::string& remote);

// Seconds since 1970 of a modification time as rclone writes it (RFC 3339: "2024-05-01T12:00:00Z",
// "…:00.5+02:00"); none for another form.
std::optional<std::int64_t> parse_mod_time(std::string_view text);

// A staged copy is handed out again, without a download, when the item is a file listed with a size, its
// copy is a regular file (links followed) of that size, and the storage's file has that size and the copy's
// modification time (a download gives the copy the storage's time): a file changed on the storage with its
// size kept is downloaded again.
bool staged_copy_reusable(const std::filesystem::path& dest, bool is_dir, std::int64_t size,
                          const std::optional<StoredStamp>& stored);

// StagedDrag: {"file": the staged copy, "icon": the icon}, paths as text with U+FFFD for invalid bytes.
Json staged_drag(const std::filesystem::path& file, std::string_view icon);

// How long a staged copy stays in the drag cache after it was last handed out while the program runs: long
// enough for any drag and drop, short enough that the cache does not grow for ever.
inline constexpr std::chrono::hours STAGED_COPY_LIFETIME{24};

// Removes staged copies from the drag cache (the icon stays): every one, or those not handed out for
// `unused_for`. A copy being staged is left alone. The program removes all of them when it starts (a drop
// has copied what it took by then) and every staging removes those past STAGED_COPY_LIFETIME.
void remove_staged_copies(App& app, std::optional<std::chrono::seconds> unused_for);

// Application-long state: lets one staging at a time work on a local copy. A second staging of the same copy
// waits until the first has finished, and then finds the copy in place; stagings of different copies do not
// wait.
class DragCopyLocks {
  public:
    class Guard {
      public:
        Guard(DragCopyLocks& locks, std::filesystem::path dest) : locks_(&locks), dest_(std::move(dest)) {}
        Guard(Guard&& other) noexcept
            : locks_(std::exchange(other.locks_, nullptr)), dest_(std::move(other.dest_)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (locks_) locks_->release(dest_);
        }

      private:
        DragCopyLocks* locks_;
        std::filesystem::path dest_;
    };

    [[nodiscard]] Guard hold(const std::filesystem::path& dest);
    // The copy's guard when no staging works on it, else none.
    [[nodiscard]] std::optional<Guard> try_hold(const std::filesystem::path& dest);

  private:
    void release(const std::filesystem::path& dest);

    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::filesystem::path> busy_;
};

}  // namespace zorv
