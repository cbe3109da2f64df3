#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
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
// file already staged with the listed size is handed out again without a download; anything else is
// downloaded with rclone ("copy" for a folder, "copyto" for a file), which writes the activity row
// "dra ut". Stagings of one local copy run one after another.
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

// A staged copy is handed out again, without a download, when the item is a file listed with a size and
// its copy is a regular file (links followed) of exactly that size.
bool staged_copy_reusable(const std::filesystem::path& dest, bool is_dir, std::int64_t size);

// StagedDrag: {"file": the staged copy, "icon": the icon}, paths as text with U+FFFD for invalid bytes.
Json staged_drag(const std::filesystem::path& file, std::string_view icon);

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

  private:
    void release(const std::filesystem::path& dest);

    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::filesystem::path> busy_;
};

}  // namespace zorv
