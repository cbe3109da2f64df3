// The data folder holds the history's file names, thumbnails of the user's pictures and copies of the user's
// files: it is the user's alone (folders 0700, files 0600), whatever the umask says and whatever an earlier
// version left there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/data_dir.hpp"
#include "core/store.hpp"
#include "storage/disk_usage.hpp"
#include "storage/drag.hpp"
#include "storage/storage_fixture.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

using PrivateDataOnSftp = test::RealStorageTest;

TEST_F(PrivateDataOnSftp, EveryFolderIsTheUsersAloneAndEveryFileToo) {
    test::write_file(stored("docs/a.txt"), "a");
    test::write_file(stored("docs/sub/b.txt"), "b");
    // What an earlier version left: the folder and the database with the umask's modes.
    fs::create_directories(data_dir());
    fs::permissions(data_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    test::write_file(data_dir() / "karvelid.db", "");
    fs::permissions(data_dir() / "karvelid.db", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);

    const mode_t umask_before = ::umask(022);
    log_activity("test", "a.txt", "", true);
    auto file = stage_for_drag(app, "docs/a.txt", false, -1);
    auto folder = stage_for_drag(app, "docs", true, -1);
    auto usage = refresh_disk_usage();
    ::umask(umask_before);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(folder) << folder.error();
    ASSERT_TRUE(usage) << usage.error();

    std::size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(data_dir()); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat metadata;
        ASSERT_EQ(::lstat(it->path().c_str(), &metadata), 0);
        const mode_t mode = metadata.st_mode & 07777;
        if (S_ISDIR(metadata.st_mode)) {
            EXPECT_EQ(mode, 0700u) << it->path();
        } else {
            ++files;
            EXPECT_EQ(mode, 0600u) << it->path();
        }
    }
    EXPECT_GE(files, 5u) << "the database, the staged copies, the icon, the usage";
    struct stat top;
    ASSERT_EQ(::stat(data_dir().c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace zorv
