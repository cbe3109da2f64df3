#include "core/files.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "support/scratch.hpp"

namespace zorv {
namespace {

TEST(Files, WriteReadAndReportTheFileSystemsText) {
    test::ScratchDir scratch;
    const auto path = scratch / "a.txt";
    ASSERT_TRUE(write_file_bytes(path, "first, longer content"));
    ASSERT_TRUE(write_file_bytes(path, "on"));
    EXPECT_EQ(read_file_bytes(path), "on") << "a write truncates what was there";
    EXPECT_EQ(read_file_bytes(scratch / "missing"), std::nullopt);

    const std::string large(3 << 20, 'z');
    ASSERT_TRUE(write_file_bytes(path, large));
    EXPECT_TRUE(read_file_bytes(path) == large);
    ASSERT_TRUE(write_file_bytes(path, ""));
    EXPECT_EQ(read_file_bytes(path), "");
    // A file whose size the system does not know reads to its end all the same.
    const auto status = read_file_bytes("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
    EXPECT_TRUE(status->ends_with("\n"));

    auto refused = write_file_bytes(scratch / "no-such-folder" / "a.txt", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory");
}

// A small state file is read only as what it claims to be: a regular file of a few bytes. A link (to
// /dev/zero, to a FIFO, even to a sound file), a FIFO, a device or a file over the limit fails at once,
// without waiting on it or reading past the limit.
TEST(Files, ASmallFileIsReadOnlyAsARegularFileWithinItsLimit) {
    test::ScratchDir scratch;
    test::write_file(scratch / "sound", "off");
    test::write_file(scratch / "at-limit", std::string(SMALL_FILE_MAX_BYTES, '7'));
    test::write_file(scratch / "over-limit", std::string(SMALL_FILE_MAX_BYTES + 1, '7'));
    ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", scratch / "to-zero");
    std::filesystem::create_symlink(scratch / "fifo", scratch / "to-fifo");
    std::filesystem::create_symlink(scratch / "sound", scratch / "to-sound");
    std::filesystem::create_directory(scratch / "folder");

    EXPECT_EQ(read_small_file(scratch / "sound"), "off");
    EXPECT_EQ(read_small_file(scratch / "at-limit"), std::string(SMALL_FILE_MAX_BYTES, '7'));
    EXPECT_EQ(read_small_file(scratch / "missing"), fail("No such file or directory"));
    for (const char* refused : {"over-limit", "fifo", "to-zero", "to-fifo", "to-sound", "folder"}) {
        auto read = read_small_file(scratch / refused);
        ASSERT_FALSE(read) << refused;
        EXPECT_FALSE(read.error().empty()) << refused;
    }
    EXPECT_FALSE(read_small_file("/dev/zero"));
    EXPECT_FALSE(read_small_file("/dev/tty")) << "no terminal is ever taken on";
    EXPECT_EQ(read_small_file(scratch / "sound", 2), fail("the file is larger than 2 bytes"));
}

// A write never goes through a link or into anything but a regular file: the link's target stays as it
// was, and a FIFO without a reader fails at once instead of waiting for one.
TEST(Files, AWriteNeitherFollowsALinkNorWaitsOnAFifo) {
    test::ScratchDir scratch;
    test::write_file(scratch / "target", "target's own");
    std::filesystem::create_symlink(scratch / "target", scratch / "link");
    ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);

    EXPECT_FALSE(write_file_bytes(scratch / "link", "on"));
    EXPECT_FALSE(write_file_bytes(scratch / "fifo", "on"));
    EXPECT_EQ(test::read_file(scratch / "target"), "target's own");

    // A replacement takes the link's place and leaves its target alone.
    ASSERT_TRUE(replace_file_atomically(scratch / "link", "42"));
    EXPECT_FALSE(std::filesystem::is_symlink(scratch / "link"));
    EXPECT_EQ(test::read_file(scratch / "link"), "42");
    EXPECT_EQ(test::read_file(scratch / "target"), "target's own");
}

TEST(Files, AtomicReplaceNeverShowsAPartialFile) {
    test::ScratchDir scratch;
    const auto path = scratch / "usage.json";
    const std::string small(10, 'a');
    const std::string large(1 << 20, 'b');
    ASSERT_TRUE(replace_file_atomically(path, small));

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(replace_file_atomically(path, i % 2 ? small : large));
        done = true;
    });
    while (!done) {
        const auto seen = read_file_bytes(path);
        ASSERT_TRUE(seen);
        ASSERT_TRUE(*seen == small || *seen == large) << "a reader saw " << seen->size() << " bytes";
    }
    writer.join();
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        EXPECT_EQ(entry.path().filename(), "usage.json") << "no temporary file is left behind";
    }
}

// A file-size limit for this process while it lives: writes beyond it fail with EFBIG instead of raising
// SIGXFSZ, as a full disk or a quota would fail them.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST(Files, AFailedAtomicWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    test::ScratchDir scratch;
    const auto path = scratch / "usage.json";
    ASSERT_TRUE(replace_file_atomically(path, "42"));
    {
        FileSizeLimit limit(4096);
        auto refused = replace_file_atomically(path, std::string(100'000, '7'));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "File too large");
    }
    EXPECT_EQ(read_file_bytes(path), "42");
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        EXPECT_EQ(entry.path().filename(), "usage.json") << "no temporary file is left behind";
    }
}

}  // namespace
}  // namespace zorv
