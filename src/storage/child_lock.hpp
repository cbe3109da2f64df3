#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <variant>

#include "core/files.hpp"
#include "core/result.hpp"

namespace zorv {

// ChildLock is a lock of the data folder held by this program together with the long-running rclone child it
// starts for what the lock guards (the mount's file cache, the mirror's target): the child inherits it, so
// the lock lasts until the child has ended even when this program is killed first, and the lock file names
// the child, so that a later start can tell such an orphan from the child of a program that still runs.
class ChildLock {
  public:
    // Who holds a lock that is not free.
    struct Holder {
        // The child holding it alone, when the program that started it is gone; none when a program holds it
        // (running its child, or about to start one).
        std::optional<pid_t> orphan;
        // The lock file, as the holders have it open.
        dev_t device = 0;
        ino_t inode = 0;

        // Ends the orphan: SIGTERM, then SIGKILL when it has not ended within `grace`. True once it has ended
        // (or is no longer the process holding the lock); false when it outlived SIGKILL by seconds.
        bool end_orphan(std::chrono::milliseconds grace) const;
    };

    // Takes the lock at once, or says who holds it. The file is made (0600) when missing; a failure is the
    // file system's text.
    static Result<std::variant<ChildLock, Holder>> try_take(const std::filesystem::path& path);

    // The descriptor the child is to inherit (platform::ChildSpec::descriptors).
    int descriptor() const { return lock_.descriptor(); }
    // Names the child that holds the lock too from now on.
    void name_child(pid_t child);

  private:
    explicit ChildLock(FileLock lock) : lock_(std::move(lock)) {}

    FileLock lock_;
};

}  // namespace zorv
