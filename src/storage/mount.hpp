#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/result.hpp"
#include "platform/child_process.hpp"

// The drive mount: the whole storage as a drive (a letter such as "L:" for the pages, the folder
// <mount base>/L here) through rclone mount over FUSE. One mount exists at a time; a watcher task reads
// rclone's output for as long as it runs.
namespace zorv {

class App;

// What rclone reported failing while one mount ran, read from its output (it runs with -v): the files whose
// upload it reported failing or cut off, with what became of each in the drive afterwards; the renames it
// could not make; and how many other operations on the drive failed (those it reports without a name).
//
// A cut-off upload may leave its part on the storage, and rclone forgets it: when the file is then deleted or
// renamed in the drive before another upload of it has succeeded, the part stays under the old name; and
// `rclone serve sftp` writes a cut-off attempt out when its connection ends, which may come after a later
// upload of the same file that succeeded. rclone reports the cut-off attempt but not what it left behind, so
// each such file is named with what became of it.
class MountFailures {
  public:
    // One output line of rclone mount, as printed.
    void note(std::string_view line);
    // The failures in the history's words, their kinds joined by "; "; empty when rclone reported none.
    std::string detail() const;

  private:
    // What became of a file in the drive after an upload of it was cut off.
    enum class Fate { Waiting, Sent, Deleted, Renamed };
    struct CutOff {
        std::string name;
        Fate fate;
    };
    // An upload of `name` was cut off: what becomes of the file is followed from here.
    void cut_off(std::string_view name);
    // A file followed since its upload was cut off was sent, deleted or renamed.
    void became(std::string_view name, Fate fate);

    mutable std::mutex mutex_;
    std::vector<CutOff> cut_off_;
    std::unordered_map<std::string, std::size_t> cut_off_index_;
    // Files past the cap on the names kept.
    std::size_t cut_off_untracked_ = 0;
    std::vector<std::string> failed_renames_;
    // rclone follows a failed rename with a nameless "IO error" of the same words: not another failure.
    std::string last_rename_error_;
    std::size_t other_failures_ = 0;
};

// Shared by one mount's start, its watcher and its end, made anew for every mount.
struct MountWatch {
    MountWatch(std::uint64_t id, std::filesystem::path point) : mount_id(id), mount_point(std::move(point)) {}

    const std::uint64_t mount_id;
    const std::filesystem::path mount_point;
    // Set by the watcher once rclone has ended.
    std::atomic<bool> exited{false};
    std::mutex last_error_mutex;
    // The last output line that looked like an error, as printed.
    std::string last_error;
    // Everything rclone reported failing, fed by the watcher.
    MountFailures failures;

    // The watcher has read rclone's output to its end (or lost it): `failures` is whole.
    void finish_watching();
    // Waits until the watcher has done so; false when `limit` passes first.
    bool wait_watched(std::chrono::milliseconds limit);

  private:
    std::mutex watched_mutex_;
    std::condition_variable watched_changed_;
    bool watched_ = false;
};

// How long ending a mount waits for files written to the drive to reach the storage.
inline constexpr std::chrono::seconds WRITE_BACK_DRAIN_LIMIT{60};

// Mounts the storage on the preferred free letter and answers the drive ("L:") once it answers, opening the
// file manager on it when `reveal` is set. A drive already mounted is answered at once; a call that comes
// while another is starting the mount waits for that one and gets the same answer.
void mount_drive(App& app, bool reveal, Reply reply);

// The recorded drive, if one is mounted.
std::optional<std::string> current_mount_drive(App& app);

// Ends the mount at the user's request, after its pending uploads, and writes a history row when a drive
// was mounted. The row is not ok when the drain's bound ran out first, with the number of files still waiting
// (they stay in the cache for the next mount, so the answer is a success all the same), and when rclone
// reported anything failing during the mount (MountFailures), which the row names; the answer is then a
// failure naming it too, although the drive is unmounted all the same. The mount is taken out of MountState
// at once (mount_status then answers null); the drain and the end of rclone run on the task runtime, and the
// answer comes when they are done. A mount asked for meanwhile starts only after this one has ended.
void unmount_drive(App& app, Reply reply);

// Ends the mount, if any, like unmount_drive but without a row; every failure ignored. The tray's quit, a
// page's restart and a mount that never answered use it. `done`, if given, runs once this mount and every
// other one being ended have ended: on this thread when there is none, else on a thread of the task runtime.
void stop_mount_silently(App& app, std::move_only_function<void()> done = {});

// The watcher task: forwards rclone's output as "mount-log", keeps the last error-like line, and when rclone
// ends clears what this mount recorded and emits "mount-done".
void watch_mount_output(App& app, platform::ChildEvents events, std::shared_ptr<MountWatch> watch);

}  // namespace zorv
