#include "storage/child_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <tuple>

namespace zorv {
namespace {

std::filesystem::path proc_of(pid_t pid) {
    return std::filesystem::path("/proc") / std::to_string(pid);
}

// The lock file as another holder left it: which file it is, and the child it names, if any.
struct LockFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::optional<pid_t> child;
};

std::optional<LockFile> read_lock_file(const std::filesystem::path& path) {
    // Written by another program: read as a regular file only, never through a link, and no more than a
    // process id takes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    char text[24];
    ssize_t length = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) length = ::pread(fd, text, sizeof text, 0);
    ::close(fd);
    if (length < 0) return std::nullopt;

    LockFile file{status.st_dev, status.st_ino, std::nullopt};
    pid_t pid = 0;
    const char* end = text + length;
    const auto [rest, error] = std::from_chars(text, end, pid);
    if (error == std::errc() && pid > 0 && (rest == end || *rest == '\n')) file.child = pid;
    return file;
}

// Whether process `pid` has the file open.
bool has_open(pid_t pid, dev_t device, ino_t inode) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc_of(pid) / "fd", error)) {
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode)
            return true;
    }
    return false;
}

std::optional<pid_t> parent_of(pid_t pid) {
    // "PID (NAME) STATE PPID …", where NAME may hold anything, spaces and parentheses among it.
    const int fd = ::open((proc_of(pid) / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[1024];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) return std::nullopt;
    const std::string_view stat(text, static_cast<std::size_t>(length));
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string_view::npos || name_end + 4 >= stat.size()) return std::nullopt;
    pid_t parent = 0;
    const char* first = stat.data() + name_end + 4;  // past ") S "
    if (std::from_chars(first, stat.data() + stat.size(), parent).ec != std::errc()) return std::nullopt;
    return parent;
}

// glibc 2.36 declares its pidfd functions without C linkage for C++: the system calls themselves.
int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void pidfd_send_signal(int pidfd, int signal) {
    (void)::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

bool ended_within(int pidfd, std::chrono::milliseconds limit) {
    pollfd ended{pidfd, POLLIN, 0};
    int ready;
    do ready = ::poll(&ended, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

bool ChildLock::Holder::end_orphan(std::chrono::milliseconds grace) const {
    if (!orphan) return false;
    const int pidfd = pidfd_open(*orphan);
    if (pidfd < 0) return errno == ESRCH;
    // Looked at once the process is pinned: a process id given to another process since is never signalled.
    bool ended = !has_open(*orphan, device, inode);
    if (!ended) {
        pidfd_send_signal(pidfd, SIGTERM);
        ended = ended_within(pidfd, grace);
    }
    if (!ended) {
        pidfd_send_signal(pidfd, SIGKILL);
        ended = ended_within(pidfd, std::chrono::seconds(5));
    }
    ::close(pidfd);
    return ended;
}

Result<std::variant<ChildLock, ChildLock::Holder>> ChildLock::try_take(const std::filesystem::path& path) {
    auto taken = FileLock::try_take(path);
    if (!taken) return fail(taken.error());
    if (*taken) {
        // A child an earlier holder named has nothing to do with this one.
        std::ignore = ::ftruncate((*taken)->descriptor(), 0);
        return ChildLock(std::move(**taken));
    }
    Holder holder;
    const auto file = read_lock_file(path);
    if (!file) return holder;
    holder.device = file->device;
    holder.inode = file->inode;
    // The child named holds the lock; the program that started it, its parent, does not when it is gone.
    if (file->child && has_open(*file->child, file->device, file->inode)) {
        const auto parent = parent_of(*file->child);
        if (!parent || !has_open(*parent, file->device, file->inode)) holder.orphan = file->child;
    }
    return holder;
}

void ChildLock::name_child(pid_t child) {
    // A name that cannot be written leaves the child unknown to a later start, which then refuses as if a
    // running program held the lock, until the child has ended.
    const std::string text = std::to_string(child) + "\n";
    std::ignore = ::ftruncate(descriptor(), 0);
    std::ignore = ::pwrite(descriptor(), text.data(), text.size(), 0);
}

}  // namespace zorv
