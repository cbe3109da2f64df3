/*
 * Tests the stored disk-usage figure. read_disk_usage parses the usage file as a bare signed
 * 64-bit decimal and answers -1 for anything else. refresh_disk_usage measures the storage,
 * through a real SFTP server or a scripted rclone, then stores the figure and answers it. Scripted
 * cases queue the fake's reply with fake.answer before each refresh. A failure must leave the
 * stored file untouched, an unwritable location must still yield the measured figure, and a
 * concurrent reader must only see a whole figure.
 */
#include "storage/disk_usage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/storage_fixture.hpp"

namespace zorv {
namespace {

// The cases of this file: on a real SFTP server, with the scripted rclone, and with neither.
using DiskUsageOnSftp = test::RealStorageTest;
using DiskUsageWithScriptedRclone = test::FakeStorageTest;
using DiskUsageAlone = test::StorageTest;

namespace fs = std::filesystem;

// The table pins the parser. It accepts surrounding whitespace (no-break space and CRLF included),
// one leading sign and leading zeros. It gives -1 for values outside INT64_MIN..INT64_MAX,
// fractions, exponents, hex, JSON, inner spaces, non-ASCII digits and stray bytes. For example,
// "9223372036854775808" is one past INT64_MAX, so it reads -1 instead of wrapping.
TEST_F(DiskUsageAlone, ReadsTheStoredFigureOrMinusOne) {
    const struct {
        std::string content;
        std::int64_t figure;
    } cases[] = {
        {"42", 42},
        {"  42 \n", 42},
        {"\u00A042\r\n", 42},
        {"+42", 42},
        {"-5", -5},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", -1},
        {"-9223372036854775809", -1},
        {"4.2", -1},
        {"1e3", -1},
        {"", -1},
        {"   ", -1},
        {"+", -1},
        {"-", -1},
        {"+-5", -1},
        {"--5", -1},
        {"4 2", -1},
        {"0x10", -1},
        {"{\"bytes\":5}", -1},
        {"٤٢", -1},  // digits, but not ASCII ones
        {"42\xff", -1},
    };
    // An absent file reads -1, the same as a malformed one.
    EXPECT_EQ(read_disk_usage(), -1);  // nothing stored yet
    for (const auto& c : cases) {
        test::write_file(usage_file(), c.content);
        EXPECT_EQ(read_disk_usage(), c.figure) << "\"" << c.content << "\"";
    }
}

// 1000 + 234 bytes spread over the root and a nested folder must sum to 1234, so subfolders are
// counted. The file holds only the digits, and a measure writes no activity row.
TEST_F(DiskUsageOnSftp, MeasuresTheWholeStorageAndStoresTheBareFigure) {
    test::write_file(stored("a.txt"), std::string(1000, 'a'));
    test::write_file(stored("Bilder/2024/b.jpg"), std::string(234, 'b'));
    auto bytes = refresh_disk_usage();
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, 1234);
    EXPECT_EQ(test::read_file(usage_file()), "1234");
    EXPECT_EQ(read_disk_usage(), 1234);
    EXPECT_TRUE(activity().empty());
}

// A link loop on the server (a folder linking to itself) neither fails the measure nor counts the folder
// over and over: links are not followed, and the rest is counted.
TEST_F(DiskUsageOnSftp, ALinkLoopIsSkippedAndTheRestCounted) {
    test::write_file(stored("a.txt"), std::string(1000, 'a'));
    test::write_file(stored("Bilder/b.jpg"), std::string(234, 'b'));
    // "." here makes Bilder/self point back at Bilder, so following it would recurse without end.
    std::filesystem::create_directory_symlink(".", stored("Bilder/self"));
    auto bytes = refresh_disk_usage();
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, 1234);
}

// Only the "bytes" member of the JSON object matters. A missing, nested, fractional, string or
// overflowing value, or a document that is not an object, counts as 0 and is not a failure. The
// file is reset to "77" before each refresh, so the check on the file proves it was overwritten.
TEST_F(DiskUsageWithScriptedRclone, ReadsRclonesReport) {
    const struct {
        const char* out;
        std::int64_t bytes;
    } cases[] = {
        {R"({"count":3,"bytes":1234,"sizeless":0})", 1234},
        {" \n{\"bytes\":9223372036854775807}\n", INT64_MAX},
        {R"({"bytes":-3})", -3},
        {R"({"count":3})", 0},
        {R"({"bytes":{"n":5}})", 0},
        {R"({"bytes":12.5})", 0},
        {R"({"bytes":"12"})", 0},
        {R"({"bytes":9223372036854775808})", 0},
        {"[1234]", 0},
        {"1234", 0},
    };
    for (const auto& c : cases) {
        test::write_file(usage_file(), "77");
        fake.answer(c.out, "", "0");
        auto bytes = refresh_disk_usage();
        ASSERT_TRUE(bytes) << c.out << ": " << bytes.error();
        EXPECT_EQ(*bytes, c.bytes) << c.out;
        EXPECT_EQ(test::read_file(usage_file()), std::to_string(c.bytes)) << c.out;
    }
    // The argument list: size of the remote, JSON output, and links skipped on SFTP.
    EXPECT_EQ(fake.calls().back().argv,
              (std::vector<std::string>{"size", test::kFakeRemoteArg, "--json", "--sftp-skip-links"}));
}

// An unparsable stdout (empty, trailing text, not JSON) gives a fixed prefix plus detail. A
// nonzero exit gives rclone's stderr, trimmed, even when stdout was valid. A signal gives an empty
// message.
TEST_F(DiskUsageWithScriptedRclone, AFailureLeavesTheStoredFigureAlone) {
    const struct {
        const char* out;
        const char* err;
        const char* exit;
        std::string failure;  // the whole text, or its beginning when it ends in ": "
    } cases[] = {
        {"", "", "0", "Kunne ikke tolke størrelse: "},
        {"{\"bytes\":5} x", "", "0", "Kunne ikke tolke størrelse: "},
        {"not json", "", "0", "Kunne ikke tolke størrelse: "},
        {"{\"bytes\":5}", " Failed to size: couldn't connect \n", "1", "Failed to size: couldn't connect"},
        {"{\"bytes\":5}", "", "signal", ""},
    };
    test::write_file(usage_file(), "77");
    for (const auto& c : cases) {
        fake.answer(c.out, c.err, c.exit);
        auto bytes = refresh_disk_usage();
        ASSERT_FALSE(bytes) << c.out;
        if (c.failure.ends_with(": ")) {
            EXPECT_TRUE(bytes.error().starts_with(c.failure)) << bytes.error();
        } else {
            EXPECT_EQ(bytes.error(), c.failure);
        }
        EXPECT_EQ(test::read_file(usage_file()), "77");
    }

    // Signed out, the refresh fails with NOT_SIGNED_IN and the old 77 is still read back.
    logout();
    auto signed_out = refresh_disk_usage();
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), NOT_SIGNED_IN);
    EXPECT_EQ(read_disk_usage(), 77);
}

TEST_F(DiskUsageWithScriptedRclone, AFigureThatCannotBeStoredIsStillAnswered) {
    // A folder at the usage file's path makes storing fail. The measured 5 is still answered, and
    // reading the folder gives -1.
    fs::create_directories(usage_file() / "in-the-way");  // a folder where the file belongs
    fake.answer(R"({"bytes":5})", "", "0");
    auto bytes = refresh_disk_usage();
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, 5);
    EXPECT_EQ(read_disk_usage(), -1);
    // Nothing is left behind beside it.
    for (const auto& entry : fs::directory_iterator(usage_file().parent_path())) {
        // Temporary files named after the usage file must not be left behind by the failed
        // replace.
        EXPECT_FALSE(entry.path().filename().string().starts_with("usage.json.")) << entry.path();
    }
}

// The figure is replaced whole: a reader during a refresh sees the old figure or the new, never a part.
TEST_F(DiskUsageWithScriptedRclone, AReaderNeverSeesAPartlyWrittenFigure) {
    // The file already holds the figure the fake reports, so any other value read during the
    // refreshes can only be a truncated or half-written file.
    test::write_file(usage_file(), "1234567890");
    fake.answer(R"({"bytes":1234567890})", "", "0");
    std::atomic<bool> done = false;
    std::thread refreshing([&done] {
        for (int i = 0; i < 30; ++i) EXPECT_TRUE(refresh_disk_usage());
        done = true;
    });
    // Reads repeat until the writer sets done. The first bad read breaks out, so the join is still
    // reached.
    for (int reads = 0; !done; ++reads) {
        if (const std::int64_t figure = read_disk_usage(); figure != 1234567890) {
            ADD_FAILURE() << "read " << figure << " after " << reads << " reads";
            break;
        }
    }
    refreshing.join();
}

}  // namespace
}  // namespace zorv
