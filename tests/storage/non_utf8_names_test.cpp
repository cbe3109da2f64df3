// A server name that is not UTF-8 reaches the pages with U+FFFD in place of its odd bytes, which cannot lead
// back to it: every command refuses such a name with a text, and never acts on the item of the name the
// replacement spells (its twin).
#include <gtest/gtest.h>

#include <functional>

#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "storage/drag.hpp"
#include "storage/listing.hpp"
#include "storage/previews.hpp"
#include "storage/remote_ops.hpp"
#include "storage/storage_fixture.hpp"
#include "storage/transfers.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

using NonUtf8NamesOnSftp = test::RealStorageTest;

template <class T>
Result<void> outcome(const Result<T>& result) {
    if (!result) return fail(result.error());
    return {};
}

constexpr const char* kOdd = "bad\xff\xfe.txt";
// What the listing answers for it, and the name of its twin.
constexpr const char* kAsListed = "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt";

TEST_F(NonUtf8NamesOnSftp, ANameThatIsNotUtf8IsRefusedAndItsTwinNeverTouched) {
    test::write_file(stored("u") / kOdd, "odd");
    test::write_file(stored("u") / kAsListed, "twin");
    test::write_file(stored("odd\xff") / "x.txt", "in the odd folder");
    test::write_file(stored("odd\xEF\xBF\xBD") / "y.txt", "in the twin folder");

    auto listed = list_remote("u");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    const std::string path = (*listed)[0].path;
    EXPECT_EQ(path, std::string("u/") + kAsListed);

    const std::string refused = std::string("«") + kAsListed + "» " + std::string(NAME_NOT_UTF8);
    const std::string refused_folder = "«odd\xEF\xBF\xBD» " + std::string(NAME_NOT_UTF8);
    const fs::path dest = scratch / "down.txt";
    test::write_file(scratch / "local/z.txt", "z");
    const struct {
        const char* what;
        std::function<Result<void>()> run;
        const std::string& text;
    } cases[] = {
        {"download", [&] { return download_file(path, dest.string()); }, refused},
        {"delete", [&] { return delete_remote(path, false); }, refused},
        {"rename", [&] { return rename_remote(path, "renamed.txt"); }, refused},
        {"rename onto it", [&] { return rename_remote("u/other.txt", kAsListed); }, refused},
        {"stage", [&] { return outcome(stage_for_drag(app, path, false, 3)); }, refused},
        {"full picture", [&] { return outcome(image_full(app, path)); }, refused},
        {"thumbnail", [&] { return outcome(image_thumb(app, path, "t")); }, refused},
        {"list the folder", [&] { return outcome(list_remote("odd\xEF\xBF\xBD")); }, refused_folder},
        {"upload into the folder",
         [&] { return outcome(upload_files({(scratch / "local/z.txt").string()}, "odd\xEF\xBF\xBD")); },
         refused_folder},
        {"delete the folder", [&] { return delete_remote("odd\xEF\xBF\xBD", true); }, refused_folder},
        {"a new folder in it", [&] { return create_folder("odd\xEF\xBF\xBD", "ny"); }, refused_folder},
        {"rename in it", [&] { return rename_remote("odd\xEF\xBF\xBD/y.txt", "z.txt"); }, refused_folder},
    };
    for (const auto& c : cases) {
        auto done = c.run();
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error(), c.text) << c.what;
    }

    EXPECT_EQ(test::read_file(stored("u") / kOdd), "odd");
    EXPECT_EQ(test::read_file(stored("u") / kAsListed), "twin");
    EXPECT_EQ(test::read_file(stored("odd\xEF\xBF\xBD") / "y.txt"), "in the twin folder");
    EXPECT_FALSE(fs::exists(stored("odd\xEF\xBF\xBD") / "z.txt"));
    EXPECT_FALSE(fs::exists(stored("odd\xEF\xBF\xBD") / "ny"));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(activity().empty());

    // Once the odd name is gone, its twin's name leads to the twin alone, and every command works on it.
    fs::remove(stored("u") / kOdd);
    ASSERT_TRUE(download_file(path, dest.string()));
    EXPECT_EQ(test::read_file(dest), "twin");
    ASSERT_TRUE(delete_remote(path, false));
    EXPECT_FALSE(fs::exists(stored("u") / kAsListed));
}

}  // namespace
}  // namespace zorv
