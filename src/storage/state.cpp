/*
 * Keeps the bookkeeping of the mirror's and the mount's rclone behind mutexes that are held only
 * to read or swap a value. MirrorState admits one run at a time: claim_run, then store_child,
 * take_child to stop it, and end_run to free the slot. MountState uses separate start, child and
 * drive locks, never nested. Endings are counted, and a start that comes during one is queued and
 * retried once finish_ending brings the count to zero.
 */
#include "storage/state.hpp"

#include <utility>

namespace zorv {

bool MirrorState::claim_run() {
    std::lock_guard lock(mutex_);
    // exchange returns the old flag, so only the caller that turns it from false to true gets
    // true.
    return !std::exchange(running_, true);
}

void MirrorState::store_child(platform::ChildHandle handle) {
    std::lock_guard lock(mutex_);
    child_ = std::move(handle);
}

std::optional<platform::ChildHandle> MirrorState::take_child() {
    std::lock_guard lock(mutex_);
    // Leaves the slot empty, so a second take gets nothing; running_ stays set until end_run.
    return std::exchange(child_, std::nullopt);
}

void MirrorState::end_run() {
    std::lock_guard lock(mutex_);
    child_.reset();
    running_ = false;
}

std::optional<std::uint64_t> MountState::claim_start(Reply& reply,
                                                     std::move_only_function<void(Reply)> retry) {
    std::lock_guard lock(start_mutex_);
    // Endings win over a start: the call and its reply are kept together and retried after the
    // last ending.
    if (endings_ > 0) {
        after_endings_.push_back(
            [retry = std::move(retry), reply = std::move(reply)]() mutable { retry(std::move(reply)); });
        return std::nullopt;
    }
    if (starting_) {
        starting_->push_back(std::move(reply));
        return std::nullopt;
    }
    // An engaged empty list marks a start in progress; ids begin at 1 because the counter starts
    // at 0 and is pre-incremented.
    starting_.emplace();
    return ++last_mount_id_;
}

std::vector<Reply> MountState::finish_start() {
    std::lock_guard lock(start_mutex_);
    if (!starting_) return {};
    std::vector<Reply> waiting = std::move(*starting_);
    starting_.reset();
    return waiting;
}

void MountState::store_child(MountProcess process) {
    std::lock_guard lock(child_mutex_);
    child_ = std::move(process);
}

void MountState::record_drive(RecordedDrive drive, const std::atomic<bool>& exited) {
    const std::uint64_t mount_id = drive.mount_id;
    {
        std::lock_guard lock(drive_mutex_);
        drive_ = std::move(drive);
    }
    // rclone may have ended between the drive's answer and the record, its watcher finding no drive to clear.
    if (exited) {
        std::lock_guard lock(drive_mutex_);
        if (drive_ && drive_->mount_id == mount_id) drive_.reset();
    }
}

std::optional<std::string> MountState::drive() const {
    std::lock_guard lock(drive_mutex_);
    if (!drive_) return std::nullopt;
    return drive_->drive;
}

std::optional<pid_t> MountState::child_pid() const {
    std::lock_guard lock(child_mutex_);
    if (!child_) return std::nullopt;
    return child_->handle.pid();
}

MountState::Taken MountState::take_for_ending() {
    {
        std::lock_guard lock(start_mutex_);
        // Counted before drive and child are taken, so a claim_start in between is already
        // deferred.
        ++endings_;
    }
    Taken taken;
    {
        std::lock_guard lock(drive_mutex_);
        taken.drive = std::exchange(drive_, std::nullopt);
    }
    {
        std::lock_guard lock(child_mutex_);
        taken.child = std::exchange(child_, std::nullopt);
    }
    return taken;
}

void MountState::finish_ending() {
    std::vector<std::move_only_function<void()>> waiting;
    {
        std::lock_guard lock(start_mutex_);
        // Only the last ending takes the queue, and the work runs after the lock is released, so
        // it can take the start lock again.
        if (--endings_ == 0) waiting.swap(after_endings_);
    }
    for (auto& work : waiting) work();
}

void MountState::after_endings(std::move_only_function<void()> work) {
    {
        std::lock_guard lock(start_mutex_);
        // Checking and queueing under one lock keeps finish_ending from swapping the queue out
        // between them.
        if (endings_ > 0) {
            after_endings_.push_back(std::move(work));
            return;
        }
    }
    work();
}

bool MountState::clear_if_current(std::uint64_t mount_id) {
    std::optional<MountProcess> own;
    {
        std::lock_guard lock(child_mutex_);
        // Only the matching mount's process is taken; a later mount's stays recorded.
        if (child_ && child_->mount_id == mount_id) own = std::exchange(child_, std::nullopt);
    }
    // Given up before the drive is cleared: a mount asked for once the drive is gone finds the lock free.
    const bool current = own.has_value();
    own.reset();
    {
        std::lock_guard lock(drive_mutex_);
        if (drive_ && drive_->mount_id == mount_id) drive_.reset();
    }
    return current;
}

}  // namespace zorv
