#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "platform/child_process.hpp"
#include "storage/child_lock.hpp"
#include "storage/mount_rc.hpp"

// The application-long state of the long-running rclone children, the folder mirror's and the drive mount's.
namespace zorv {

// MirrorState holds the one mirror run: whether one is on, and its rclone while it streams, for stop_mirror
// to end; its lock is held only to read or swap one of these.
class MirrorState {
  public:
    // Claims the one run: false when a run is on already (one not started yet counts).
    bool claim_run();
    // Records the claimed run's rclone.
    void store_child(platform::ChildHandle handle);
    // Takes the running rclone out, for ending it; the run goes on until its output has ended.
    std::optional<platform::ChildHandle> take_child();
    // The claimed run is over: a new one may be claimed.
    void end_run();

  private:
    std::mutex mutex_;
    std::optional<platform::ChildHandle> child_;
    bool running_ = false;
};

struct MountWatch;

// One started rclone mount as its slot keeps it: the means to end it, to ask it for its write-back queue, the
// folder it mounts on, what its watcher has read of its output, and this program's hold on the data folder's
// mount lock, which rclone holds too: no other mount starts on the same file cache until both have let go.
struct MountProcess {
    // Tells mounts apart, so the end of one never clears what a later one recorded.
    std::uint64_t mount_id = 0;
    platform::ChildHandle handle;
    RcEndpoint rc;
    std::filesystem::path mount_point;
    std::shared_ptr<MountWatch> watch{};
    std::optional<ChildLock> held{};
};

struct RecordedDrive {
    std::uint64_t mount_id = 0;
    std::string drive;  // "L:"
};

// MountState holds the one mount — the drive it answers on, its rclone, the start in progress with the calls
// waiting for it, and the mounts being ended with the work waiting for them — and takes each of its locks
// only to read or swap one value, one lock at a time, never while waiting for rclone or ending it.
class MountState {
  public:
    // Claims the one start and gives the new mount's id. None when the call is kept instead: one that comes
    // while a mount is starting gets that start's answer (finish_start hands it over), and one that comes
    // while a mount is being ended is given to `retry` once no mount is, since two rclone mounts never run at
    // once. `reply` is moved from only when the call is kept.
    std::optional<std::uint64_t> claim_start(Reply& reply, std::move_only_function<void(Reply)> retry);
    // Ends the claimed start; gives the calls that waited for its answer.
    std::vector<Reply> finish_start();

    // Records the started mount's rclone.
    void store_child(MountProcess process);
    // Records the drive once it answers; `exited` is its mount's flag that the watcher sets before it clears
    // (clear_if_current): a drive whose rclone ended meanwhile is not left recorded.
    void record_drive(RecordedDrive drive, const std::atomic<bool>& exited);
    // The recorded drive, if any.
    std::optional<std::string> drive() const;
    // The recorded rclone's process id, if any.
    std::optional<pid_t> child_pid() const;

    // What an ending takes out of the state: the drive (mount_status answers null from then on) and rclone.
    struct Taken {
        std::optional<RecordedDrive> drive;
        std::optional<MountProcess> child;
    };
    // Takes the mount out for ending it. The ending counts from here until finish_ending, so that a start
    // asked for meanwhile waits for it.
    Taken take_for_ending();
    // One ending taken by take_for_ending is over; the last one runs the work that waited.
    void finish_ending();
    // Runs `work` once no mount is being ended: at once, on this thread, when none is.
    void after_endings(std::move_only_function<void()> work);

    // The rclone of mount `mount_id` has ended: clears what that mount recorded, if it is still the current
    // one, giving its process up (and with it its hold on the mount lock). True when it was.
    bool clear_if_current(std::uint64_t mount_id);

  private:
    mutable std::mutex drive_mutex_;
    std::optional<RecordedDrive> drive_;

    mutable std::mutex child_mutex_;
    std::optional<MountProcess> child_;

    std::mutex start_mutex_;
    // Present while a mount is being started: the calls that came meanwhile and wait for its answer.
    std::optional<std::vector<Reply>> starting_;
    std::uint64_t last_mount_id_ = 0;
    // Mounts being ended (their write-back queue drained, then rclone ended), and the work waiting for none
    // to be: a mount asked for meanwhile, and the program's end.
    std::size_t endings_ = 0;
    std::vector<std::move_only_function<void()>> after_endings_;
};

}  // namespace zorv
