#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/dispatcher.hpp"
#include "core/result.hpp"
#include "platform/child_process.hpp"

// The drive mount: the whole storage as a drive (a letter such as "L:" for the pages, the folder
// <mount base>/L here) through rclone mount over FUSE. One mount exists at a time; a watcher task reads
// rclone's output for as long as it runs.
namespace zorv {

class App;

// Shared by one mount's start and its watcher, made anew for every mount.
struct MountWatch {
    MountWatch(std::uint64_t id, std::filesystem::path point) : mount_id(id), mount_point(std::move(point)) {}

    const std::uint64_t mount_id;
    const std::filesystem::path mount_point;
    // Set by the watcher once rclone has ended.
    std::atomic<bool> exited{false};
    std::mutex last_error_mutex;
    // The last output line that looked like an error, as printed.
    std::string last_error;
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
// was mounted: not ok, with the number of files still waiting, when the drain's bound ran out first (the
// answer is a success all the same; the files stay in the cache for the next mount). The mount is taken out
// of MountState at once (mount_status then answers null); the drain and the end of rclone run on the task
// runtime, and the answer comes when they are done. A mount asked for meanwhile starts only after this one
// has ended.
void unmount_drive(App& app, Reply reply);

// Ends the mount, if any, like unmount_drive but without a row; every failure ignored. The tray's quit, a
// page's restart and a mount that never answered use it. `done`, if given, runs once this mount and every
// other one being ended have ended: on this thread when there is none, else on a thread of the task runtime.
void stop_mount_silently(App& app, std::move_only_function<void()> done = {});

// The watcher task: forwards rclone's output as "mount-log", keeps the last error-like line, and when rclone
// ends clears what this mount recorded and emits "mount-done".
void watch_mount_output(App& app, platform::ChildEvents events, std::shared_ptr<MountWatch> watch);

}  // namespace zorv
