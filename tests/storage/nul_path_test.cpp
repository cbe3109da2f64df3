#include <gtest/gtest.h>

#include "storage/remote_ops.hpp"
#include "storage/storage_fixture.hpp"

namespace zorv {
namespace {

using NulPathOnSftp = test::RealStorageTest;

// A page can send "\u0000" inside a path. Every guard (the storage root, «Sync», dot segments) checks the
// whole text, but a child's arguments end at their first NUL: "Sync\0" would reach rclone as "Sync" and "\0"
// as the storage root. No such rclone ever starts, so nothing is deleted.
TEST_F(NulPathOnSftp, ADeleteWhosePathHoldsANulDeletesNothing) {
    test::write_file(stored("Sync/PC1/a.txt"), "a");
    test::write_file(stored("docs/b.txt"), "b");

    const std::string paths[] = {std::string("Sync\0", 5), std::string("\0", 1), std::string("docs\0/x", 7)};
    for (const std::string& path : paths) {
        auto deleted = delete_remote(path, true);
        ASSERT_FALSE(deleted) << "a delete of a path with a NUL answered success";
        EXPECT_NE(deleted.error().find("NUL"), std::string::npos) << deleted.error();
    }
    EXPECT_EQ(test::read_file(stored("Sync/PC1/a.txt")), "a");
    EXPECT_EQ(test::read_file(stored("docs/b.txt")), "b");
    EXPECT_TRUE(rclone.calls().empty()) << "rclone never started";
}

}  // namespace
}  // namespace zorv
