#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/files.hpp"
#include "platform/child_process.hpp"
#include "storage/mount_rc.hpp"

// The application-long state of the long-running rclone children. Each lock is held only to read, take or
// replace a value, never while waiting for a child or killing one.
namespace zorv {

// The running mirror's rclone process, if any. One mirror runs at a time, also across processes: a run holds
// the data folder's mirror lock too.
struct MirrorState {
    std::mutex mutex;
    // The running child, from its start until its output has ended; stop_mirror takes it out to end it.
    std::optional<platform::ChildHandle> child;
    // Set from the moment a run begins until it has ended, so a second run is refused even before the first
    // has started its child.
    bool running = false;
};

// One started rclone mount as its slot keeps it: the means to end it, to ask it for its write-back queue, the
// folder it mounts on, and the data folder's mount lock, which keeps a mount of another process off the same
// file cache until this rclone has ended.
struct MountProcess {
    // Tells mounts apart, so the end of one never clears what a later one recorded.
    std::uint64_t mount_id = 0;
    platform::ChildHandle handle;
    RcEndpoint rc;
    std::filesystem::path mount_point;
    std::optional<FileLock> held{};
};

struct RecordedDrive {
    std::uint64_t mount_id = 0;
    std::string drive;  // "L:"
};

// The mounted drive and the running mount's rclone process, if any. One mount exists at a time. The drive and
// child locks are never held together: unmounting takes the drive lock and then the child lock, in turn; the
// watcher of an ending rclone takes the child lock and then the drive lock.
struct MountState {
    std::mutex drive_mutex;
    // Recorded once the drive answers.
    std::optional<RecordedDrive> drive;

    std::mutex child_mutex;
    // Recorded once rclone has started.
    std::optional<MountProcess> child;

    std::mutex start_mutex;
    // Present while a mount is being started: the answers of the calls that came meanwhile and wait for it.
    std::optional<std::vector<Reply>> starting;
    std::uint64_t last_mount_id = 0;  // guarded by start_mutex
    // Mounts being ended (their write-back queue drained, then rclone ended), counted from before their child
    // is taken, and the work that waits until none is: a mount asked for meanwhile, which must not run beside
    // the one still ending, and the program's end. Guarded by start_mutex.
    std::size_t endings = 0;
    std::vector<std::move_only_function<void()>> after_endings;
};

}  // namespace zorv
