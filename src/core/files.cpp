#include "core/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/file_descriptor.hpp"

namespace zorv {
namespace {

using platform::FileDescriptor;

std::string errno_text() {
    return std::strerror(errno);
}

// Writes everything, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

constexpr std::string_view kSymbolicLink = "the file is a symbolic link, which is not followed";
constexpr std::string_view kNotRegular = "not a regular file";

// The size of the open file, which must be a regular file.
Result<std::uintmax_t> regular_file_size(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(errno_text());
    if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegular));
    return static_cast<std::uintmax_t>(info.st_size);
}

// The file opened for writing as a regular file of its own: never through a symbolic link, never a FIFO
// (O_NONBLOCK: one without a reader fails at once instead of waiting) or a device.
Result<int> open_for_writing(const std::filesystem::path& path, int flags) {
    FileDescriptor fd(
        ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    // A FIFO without a reader gives ENXIO, which no regular file ever does.
    if (!fd && errno == ENXIO) return fail(std::string(kNotRegular));
    if (!fd) return fail(errno == ELOOP ? std::string(kSymbolicLink) : errno_text());
    if (auto regular = regular_file_size(fd.get()); !regular) return fail(regular.error());
    // A file written before the data folder was kept to its owner is tightened when it is written again.
    (void)::fchmod(fd.get(), 0600);
    return fd.release();
}

// Writes everything and closes the file; a failure of either is the file system's text.
Result<void> write_and_close(int fd, std::string_view bytes) {
    const bool written = write_all(fd, bytes);
    const int saved = errno;
    if (::close(fd) != 0 && written) return fail(errno_text());
    if (!written) return fail(std::strerror(saved));
    return {};
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    bool failed = false;
    const auto read_some = [&](char* into, std::size_t room) -> std::size_t {
        ssize_t got;
        do {
            got = ::read(fd, into, room);
        } while (got < 0 && errno == EINTR);
        failed = failed || got < 0;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    };
    // As much as the file's size says, read straight into the text; then whatever follows (a file that grew
    // meanwhile, or one whose size is not known, such as those of /proc).
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        bytes.resize_and_overwrite(static_cast<std::size_t>(info.st_size), [&](char* data, std::size_t size) {
            std::size_t filled = 0;
            while (filled < size && !failed) {
                const std::size_t got = read_some(data + filled, size - filled);
                if (got == 0) break;
                filled += got;
            }
            return filled;
        });
    }
    char buffer[65536];
    while (!failed) {
        const std::size_t got = read_some(buffer, sizeof buffer);
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return bytes;
}

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: a FIFO in the file's place must not hold the open until a writer comes; O_NOCTTY: a
    // terminal must not become this process's own.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail(errno == ELOOP ? std::string(kSymbolicLink) : errno_text());
    auto size = regular_file_size(fd.get());
    if (!size) return fail(size.error());
    const std::string too_large = "the file is larger than " + std::to_string(max_bytes) + " bytes";
    if (*size > max_bytes) return fail(too_large);
    // One byte more than the limit shows a file that grew past it since.
    std::string bytes(max_bytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno_text());
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > max_bytes) return fail(too_large);
    bytes.resize(filled);
    return bytes;
}

Result<void> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = open_for_writing(path, O_CREAT | O_TRUNC);
    if (!fd) return fail(fd.error());
    return write_and_close(*fd, bytes);
}

void keep_to_owner(const std::filesystem::path& path) {
    struct stat metadata;
    if (::lstat(path.c_str(), &metadata) != 0) return;
    if (S_ISREG(metadata.st_mode)) {
        (void)::chmod(path.c_str(), 0600);
        return;
    }
    if (!S_ISDIR(metadata.st_mode)) return;  // a link is left as it is, and so is what it points at
    (void)::chmod(path.c_str(), 0700);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) keep_to_owner(entry.path());
}

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // A name of this process and call, so two writers never share a temporary file.
    static std::atomic<unsigned long> counter{0};
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_EXCL: the file is this call's own, so it may be removed whatever happens next.
    auto fd = open_for_writing(temporary, O_CREAT | O_EXCL);
    if (!fd) return fail(fd.error());
    if (auto written = write_and_close(*fd, bytes); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string error = errno_text();
        ::unlink(temporary.c_str());
        return fail(error);
    }
    return {};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<std::optional<FileLock>> FileLock::try_take(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(errno_text());
    (void)::fchmod(fd, 0600);
    int taken;
    do taken = ::flock(fd, LOCK_EX | LOCK_NB);
    while (taken != 0 && errno == EINTR);
    if (taken == 0) return std::optional<FileLock>(FileLock(fd));
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(std::strerror(error));
}

void FileLock::release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace zorv
