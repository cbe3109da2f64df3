// On an SFTP server "\" is an ordinary character of a name: every command reaches the item whose name holds
// it, and never the item that the name would be without it, or split at it.
#include <gtest/gtest.h>

#include "storage/drag.hpp"
#include "storage/remote_ops.hpp"
#include "storage/storage_fixture.hpp"
#include "storage/transfers.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

using BackslashNamesOnSftp = test::RealStorageTest;

TEST_F(BackslashNamesOnSftp, ABackslashIsPartOfANameEverywhere) {
    test::write_file(stored("Photos/\\/inside.jpg"), "in the folder named \\");
    test::write_file(stored("Photos/keep.jpg"), "keep");
    test::write_file(stored("Album/\\/x.jpg"), "x");
    test::write_file(stored("Album/y.jpg"), "y");
    test::write_file(stored("report\\"), "with a backslash");
    test::write_file(stored("report"), "without");
    test::write_file(stored("stg/x\\y.txt"), "one name");
    test::write_file(stored("stg/x/y.txt"), "a folder and a name");

    ASSERT_TRUE(delete_remote("Photos/\\", true));
    EXPECT_FALSE(fs::exists(stored("Photos/\\")));
    EXPECT_EQ(test::read_file(stored("Photos/keep.jpg")), "keep");

    auto renamed = rename_remote("Album/\\", "renamed");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(test::read_file(stored("Album/renamed/x.jpg")), "x");
    EXPECT_EQ(test::read_file(stored("Album/y.jpg")), "y");

    const fs::path dest = scratch / "report.txt";
    ASSERT_TRUE(download_file("report\\", dest.string()));
    EXPECT_EQ(test::read_file(dest), "with a backslash");

    auto one = stage_for_drag(app, "stg/x\\y.txt", false, -1);
    auto other = stage_for_drag(app, "stg/x/y.txt", false, -1);
    ASSERT_TRUE(one) << one.error();
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(test::read_file((*one)["file"].get<std::string>()), "one name");
    EXPECT_EQ(test::read_file((*other)["file"].get<std::string>()), "a folder and a name");

    // A local folder named "\" goes up as a folder of that name.
    test::write_file(scratch / "local" / "\\" / "a.txt", "a");
    auto count = upload_files({(scratch / "local" / "\\").string()}, "docs");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(test::read_file(stored("docs/\\/a.txt")), "a");
    EXPECT_FALSE(fs::exists(stored("docs/a.txt")));

    EXPECT_EQ(activity(), (std::vector<std::string>{"sletting|\\|mappe|1", "omdøping|renamed|\\ → renamed|1",
                                                    "nedlasting|report\\||1", "dra ut|x\\y.txt|fil|1",
                                                    "dra ut|y.txt|fil|1", "opplasting|docs|1 fil|1"}));
}

}  // namespace
}  // namespace zorv
