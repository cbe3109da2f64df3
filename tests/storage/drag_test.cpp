/*
 * Tests dragging items out of the storage. The parts covered are a built-in PNG icon written into
 * a per-user drag cache, the mapping from a remote path to a staged location, the rule for reusing
 * a staged copy, rclone time parsing, the JSON answer naming file and icon, and per-copy locks.
 * stage_for_drag is also driven end to end against a scripted server. It checks the path text,
 * then the session, then the root and dot segments, all before any rclone call. A file whose stamp
 * still matches is reused after one listing, otherwise it is downloaded to a temporary name beside
 * the copy and renamed into place. Downloads and folder syncs each write an activity row, and
 * concurrent stagings of one copy are serialised.
 */
#include "storage/drag.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/store.hpp"
#include "storage/pictures.hpp"
#include "storage/png_chunks.hpp"
#include "storage/storage_fixture.hpp"
#include "support/fake_rclone.hpp"
#include "support/scratch.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

// Exactly IHDR, IDAT and IEND are expected, and each CRC is recomputed with zlib over the chunk
// type plus data, as PNG defines it. Colour type 6 is RGBA at 8 bits per channel, and interlace 0
// means none.
TEST(DragIcon, IsA32By32OpaqueRgbaPngWithThreeChunks) {
    const auto chunks = test::png_chunks(DRAG_ICON_PNG);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    for (const auto& chunk : chunks) {
        const std::string typed = chunk.type + chunk.data;
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())),
                  chunk.crc)
            << chunk.type;
    }
    const auto header = test::png_header(DRAG_ICON_PNG);
    EXPECT_EQ(header.width, 32u);
    EXPECT_EQ(header.height, 32u);
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.colour_type, 6);
    EXPECT_EQ(header.interlace, 0);
    // IHDR data is width(4), height(4), depth, colour type, compression, filter, interlace. Bytes
    // 10 and 11 are therefore the compression and filter methods, both 0.
    EXPECT_EQ(chunks[0].data.substr(10, 2), std::string(2, '\0')) << "deflate, standard filtering";
}

// Pixels are classed by rough RGB thresholds, and the counts are only lower bounds. Small redraws
// still pass, while a blank or recoloured icon fails.
TEST(DragIcon, ShowsABlueCrescentAndAYellowFolderOnWhite) {
    test::start_vips();
    const auto icon = test::made([](VipsImage** out) {
        return vips_pngload_buffer(const_cast<char*>(DRAG_ICON_PNG.data()), DRAG_ICON_PNG.size(), out,
                                   nullptr);
    });
    ASSERT_EQ(icon->Bands, 4);
    std::size_t size = 0;
    // The buffer is allocated with GLib, hence the g_free below. Its size must be 32×32 pixels of
    // 4 bands.
    auto* pixels = static_cast<unsigned char*>(vips_image_write_to_memory(icon.get(), &size));
    ASSERT_EQ(size, 32u * 32u * 4u);
    int white = 0, blue = 0, yellow = 0;
    // Steps of 4 bytes walk RGBA pixels, and every alpha byte must be 255.
    for (std::size_t at = 0; at < size; at += 4) {
        const int r = pixels[at], g = pixels[at + 1], b = pixels[at + 2];
        EXPECT_EQ(pixels[at + 3], 255) << "pixel " << at / 4 << " is not opaque";
        if (r > 240 && g > 240 && b > 240) ++white;
        if (b > r + 80 && b > g + 40) ++blue;
        if (r > 150 && g > 100 && b < 80) ++yellow;
    }
    g_free(pixels);
    EXPECT_GT(white, 400);
    EXPECT_GT(blue, 100);
    EXPECT_GT(yellow, 60);
}

// APPDATA is redirected to a scratch folder for each test, so tests neither touch a real cache nor
// share one.
class DragCacheTest : public ::testing::Test {
  protected:
    test::ScratchDir scratch;
    test::ScopedEnv appdata{"APPDATA", scratch.path().string()};
    std::filesystem::path cache() const { return scratch / "karvelid" / "drag-cache"; }
};

// ensure_drag_cache answers the icon's path and writes the icon only when no file stands there. It
// checks presence, not content.
TEST_F(DragCacheTest, WritesTheIconOnlyWhenItIsMissing) {
    auto icon = ensure_drag_cache();
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_EQ(*icon, (cache() / "drag-icon.png").string());
    EXPECT_EQ(test::read_file(*icon), DRAG_ICON_PNG);

    std::filesystem::remove(*icon);
    ASSERT_TRUE(ensure_drag_cache());
    EXPECT_EQ(test::read_file(*icon), DRAG_ICON_PNG) << "a deleted icon is written again";

    test::write_file(*icon, "mine");
    ASSERT_TRUE(ensure_drag_cache());
    EXPECT_EQ(test::read_file(*icon), "mine") << "whatever stands under the name is left alone";
}

// A plain file where the cache folder belongs makes creating it fail. The error is a fixed prefix
// plus the system's message.
TEST_F(DragCacheTest, ReportsAnIconThatCannotBeWritten) {
    std::filesystem::create_directories(scratch / "karvelid");
    test::write_file(cache(), "a file where the folder should be");
    auto icon = ensure_drag_cache();
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error(), "Kunne ikke skrive drag-ikon: Not a directory");
}

// drag_target uses the item's last name for local_name and for the copy's file name. It puts the
// copy in a cache subfolder chosen by the remote parent, created by the call. Leading and trailing
// separators change nothing, and like-named items in different remote folders get different
// subfolders.
TEST_F(DragCacheTest, StagesEachItemUnderItsOwnNameInAFolderOfItsRemoteFolder) {
    const auto target = [](std::string_view path) {
        auto found = drag_target(*RemotePath::parse(path));
        EXPECT_TRUE(found) << path << ": " << found.error();
        // value_or keeps the lambda returning an empty target after a failed expectation instead
        // of throwing.
        return found.value_or(DragTarget{});
    };
    const DragTarget report = target("Dokumenter/rapport.pdf");
    EXPECT_EQ(report.local_name, "rapport.pdf");
    EXPECT_EQ(report.dest.filename(), "rapport.pdf");
    EXPECT_EQ(report.dest.parent_path().parent_path(), cache());
    EXPECT_TRUE(std::filesystem::is_directory(report.dest.parent_path()));

    EXPECT_EQ(target("Bilder/ferie/").local_name, "ferie") << "a trailing separator is ignored";
    EXPECT_EQ(target("Bilder/ferie/").dest, target("Bilder/ferie").dest);
    EXPECT_EQ(target("/a.txt").dest, target("a.txt").dest);
    EXPECT_EQ(target("a.txt").dest.parent_path().parent_path(), cache()) << "root items get a folder too";

    const DragTarget archived = target("Arkiv/a.txt");
    const DragTarget documents = target("Dokumenter/a.txt");
    EXPECT_EQ(archived.local_name, documents.local_name);
    EXPECT_NE(archived.dest, documents.dest) << "same name, different remote folders, different copies";
    EXPECT_EQ(archived.dest.filename(), documents.dest.filename());
}

// Each spelling parses to the root, which has no name to stage under.
TEST_F(DragCacheTest, RefusesTheRoot) {
    for (const char* root : {"", "/", "//"}) {
        EXPECT_EQ(drag_target(*RemotePath::parse(root)), fail("Kan ikke dra ut rot-mappa")) << root;
    }
}

// A copy is reusable only when the path is a regular file (a link to one also counts) whose size
// equals the listed size. The storage's stamp must also match that size and the copy's
// whole-second modification time. A missing stamp, a directory, a negative size or any mismatch
// means download again.
TEST_F(DragCacheTest, ReusesOnlyAFileOfTheListedSizeWithTheStoragesSizeAndTime) {
    std::filesystem::create_directories(cache());
    const auto file = cache() / "a.txt";
    test::write_file(file, std::string(1000, 'x'));
    struct stat metadata;
    ASSERT_EQ(::stat(file.c_str(), &metadata), 0);
    // Only whole seconds of the local modification time are compared.
    const std::int64_t time = metadata.st_mtim.tv_sec;
    std::filesystem::create_directory(cache() / "folder");
    std::filesystem::create_symlink(file, cache() / "link.txt");
    const StoredStamp same{1000, time};
    const struct {
        const char* name;
        bool is_dir;
        std::int64_t size;
        std::optional<StoredStamp> stored;
        bool reusable;
    } cases[] = {
        {"a.txt", false, 1000, same, true},
        {"a.txt", false, 1000, StoredStamp{1000, time + 1}, false},
        {"a.txt", false, 1000, StoredStamp{1001, time}, false},
        {"a.txt", false, 1000, std::nullopt, false},
        {"a.txt", false, 999, same, false},
        {"a.txt", false, -1, same, false},
        {"a.txt", true, 1000, same, false},
        {"missing", false, 0, StoredStamp{0, time}, false},
        {"folder", false, 4096, StoredStamp{4096, time}, false},
        {"link.txt", false, 1000, same, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(staged_copy_reusable(cache() / c.name, c.is_dir, c.size, c.stored), c.reusable)
            << c.name << " " << c.is_dir << " " << c.size << " "
            << (c.stored ? c.stored->mod_seconds - time : -99);
    }
}

// parse_mod_time needs the "T" separator and an explicit zone, Z or ±hh:mm. It converts to UTC
// seconds and drops fractions, and a dot with no digits fails. For example, 11:30:00.5 at -00:30
// is 12:00:00.5 UTC, which truncates to 1714564800.
TEST(ModTime, ReadsRclonesTimes) {
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-05-01T12:00:00Z", 1714564800},
        {"2024-05-01T12:00:00.999999999Z", 1714564800},
        {"2024-05-01T14:00:00+02:00", 1714564800},
        {"2024-05-01T11:30:00.5-00:30", 1714564800},
        {"2024-05-01 12:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00", std::nullopt},
        {"2024-05-01T12:00:00.Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_mod_time(c.text), c.seconds) << c.text;
}

TEST(StagedDrag, WritesFileThenIconAsText) {
    // Backslashes are JSON-escaped, and the keys come in the order file, then icon.
    EXPECT_EQ(to_json_text(staged_drag("/tmp/drag-cache/0f/a\\b.txt", "/tmp/drag-cache/drag-icon.png")),
              R"({"file":"/tmp/drag-cache/0f/a\\b.txt","icon":"/tmp/drag-cache/drag-icon.png"})");
    // A byte that is not valid UTF-8 becomes U+FFFD (EF BF BD) instead of failing the text.
    EXPECT_EQ(to_json_text(staged_drag("/tmp/\xff.txt", "i")),
              "{\"file\":\"/tmp/\xef\xbf\xbd.txt\",\"icon\":\"i\"}");
}

// A second hold on the same path blocks until the first guard is gone, while another path proceeds
// at once. The 50 ms sleep gives the thread time to reach its hold, and leaving the block drops
// both guards.
TEST(DragCopyLocks, SerialisesStagingsOfOneCopyOnly) {
    DragCopyLocks locks;
    std::atomic<bool> second_held{false};
    std::thread second;
    {
        auto first = locks.hold("/cache/x/a.txt");
        auto other = locks.hold("/cache/y/a.txt");  // another copy does not wait
        second = std::thread([&] {
            auto guard = locks.hold("/cache/x/a.txt");
            second_held = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(second_held) << "the second staging waits for the first";
    }
    second.join();
    EXPECT_TRUE(second_held);
}

class StagingTest : public test::StorageTest {
  protected:
    std::filesystem::path cache() const { return data_dir() / "drag-cache"; }
    static std::vector<ActivityRow> rows() {
        auto listed = list_activity();
        EXPECT_TRUE(listed) << listed.error();
        return listed.value_or(std::vector<ActivityRow>{});
    }
};

class SignedInStagingTest : public test::SignedIn<StagingTest> {
  protected:
    // The staged copy's path, from a successful answer.
    static std::filesystem::path staged_file(const Result<Json>& answer) {
        EXPECT_TRUE(answer) << answer.error();
        return answer ? std::filesystem::path(answer->at("file").get<std::string>())
                      : std::filesystem::path();
    }
};

// A blank path fails before the session is checked, but the root and valid paths fail on the
// session first. None of them calls rclone or writes a row.
TEST_F(StagingTest, RefusesAnEmptyPathBeforeAskingForTheSession) {
    EXPECT_EQ(stage_for_drag(app, " \t\u00a0", false, 1), fail("Tom sti"));
    EXPECT_EQ(stage_for_drag(app, "/", true, -1), fail("Ikke innlogget."))
        << "the session is checked before the root";
    EXPECT_EQ(stage_for_drag(app, "Dokumenter/a.txt", false, 1), fail("Ikke innlogget."));
    EXPECT_TRUE(rclone.calls().empty());
    EXPECT_TRUE(rows().empty());
}

// Backslashes count as separators, so "a\\..\\b" is caught. Refusal comes before any rclone call
// and before the cache folder exists.
TEST_F(SignedInStagingTest, RefusesTheStorageRootAndDotSegments) {
    for (const char* root : {"/", "//", "///"})
        EXPECT_EQ(stage_for_drag(app, root, true, -1), fail("Kan ikke dra ut rot-mappa"));
    // A "." or ".." segment would put the copy beside its folder in the drag cache, or on the cache itself.
    for (const char* path : {"a/..", "..", "Dokumenter/./a.txt", "a\\..\\b"}) {
        EXPECT_EQ(stage_for_drag(app, path, false, 1),
                  fail("Ugyldig sti (kan ikke inneholde «.» eller «..»)."))
            << path;
    }
    EXPECT_TRUE(rclone.calls().empty());
    EXPECT_FALSE(std::filesystem::exists(cache()));
}

TEST_F(SignedInStagingTest, DownloadsAFileOnceWhileItsSizeAndTimeHold) {
    test::write_file(server.root() / "Dokumenter" / "a.txt", std::string(1000, 'a'));
    // No staged copy exists yet, so the first staging downloads without listing, as the single
    // call shows.
    const auto first = stage_for_drag(app, "Dokumenter/a.txt", false, 1000);
    const auto file = staged_file(first);
    EXPECT_EQ(file.filename(), "a.txt");
    EXPECT_EQ(test::read_file(file), std::string(1000, 'a'));
    EXPECT_EQ(to_json_text(*first),
              to_json_text(Json{{"file", file.string()}, {"icon", (cache() / "drag-icon.png").string()}}));
    EXPECT_EQ(test::read_file(cache() / "drag-icon.png"), DRAG_ICON_PNG);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].action, "dra ut");
    EXPECT_EQ(rows()[0].target, "a.txt");
    EXPECT_EQ(rows()[0].detail, "fil");
    EXPECT_TRUE(rows()[0].ok);
    auto calls = rclone.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv.at(0), "copyto");
    // Written beside the copy under a temporary name, then renamed onto it.
    const std::filesystem::path written = calls[0].argv.at(2);
    EXPECT_EQ(written.parent_path(), file.parent_path());
    EXPECT_TRUE(written.filename().string().starts_with(".zorv-")) << written;

    // Unchanged on the storage: the copy is handed out again after one look at the storage's file, with
    // no download and no row.
    std::filesystem::remove(cache() / "drag-icon.png");
    // The icon is rewritten because every staging runs the icon check, even when the copy is
    // reused.
    EXPECT_EQ(stage_for_drag(app, "Dokumenter/a.txt", false, 1000), first);
    EXPECT_EQ(test::read_file(cache() / "drag-icon.png"), DRAG_ICON_PNG) << "a deleted icon is written again";
    calls = rclone.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].argv.at(0), "lsjson");
    EXPECT_EQ(rows().size(), 1u);

    // Changed on the storage with its size kept (VERSION-1 to VERSION-2): downloaded again.
    const auto remote_file = server.root() / "Dokumenter" / "a.txt";
    test::write_file(remote_file, std::string(1000, 'b'));
    // SFTP keeps whole seconds; a clearly later time marks the change.
    std::filesystem::last_write_time(remote_file, std::filesystem::file_time_type::clock::now() + 1h);
    EXPECT_EQ(stage_for_drag(app, "Dokumenter/a.txt", false, 1000), first);
    EXPECT_EQ(test::read_file(file), std::string(1000, 'b'));
    EXPECT_EQ(rows().size(), 2u);

    // Size -1 (unknown) always downloads, without a look first.
    const std::size_t before = rclone.calls().size();
    // Size -1 can never pass the reuse check, so no listing is made and only the download adds a
    // call.
    EXPECT_EQ(stage_for_drag(app, "Dokumenter/a.txt", false, -1), first);
    EXPECT_EQ(rclone.calls().size(), before + 1);
    EXPECT_EQ(rows().size(), 3u);
}

// Folders are never reused. The second staging runs rclone sync, which adds new files and removes
// ones gone from the storage, whatever size is passed.
TEST_F(SignedInStagingTest, BringsAFolderInLineEveryTime) {
    test::write_file(server.root() / "Bilder" / "ferie" / "x.png", "x");
    test::write_file(server.root() / "Bilder" / "ferie" / "dypere" / "y.png", "y");
    const auto folder = staged_file(stage_for_drag(app, "Bilder/ferie/", true, -1));
    EXPECT_EQ(folder.filename(), "ferie");
    EXPECT_EQ(test::read_file(folder / "x.png"), "x");
    EXPECT_EQ(test::read_file(folder / "dypere" / "y.png"), "y");

    // Added and deleted on the storage since: the staged folder follows both.
    test::write_file(server.root() / "Bilder" / "ferie" / "z.png", "z");
    std::filesystem::remove_all(server.root() / "Bilder" / "ferie" / "dypere");
    EXPECT_EQ(staged_file(stage_for_drag(app, "Bilder/ferie/", true, 4096)), folder);
    EXPECT_EQ(test::read_file(folder / "z.png"), "z");
    EXPECT_FALSE(std::filesystem::exists(folder / "dypere"));
    const auto calls = rclone.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].argv.at(0), "sync");
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[0].target, "ferie");
    EXPECT_EQ(rows()[0].detail, "mappe");
}

// The drag cache does not grow for ever: a staging removes the copies not handed out for a day, and the
// program's start removes them all (the icon stays either way).
TEST_F(SignedInStagingTest, StagedCopiesGoWhenUnusedForADayAndAtStart) {
    test::write_file(server.root() / "a.txt", "a");
    test::write_file(server.root() / "ferie" / "b.txt", "b");
    test::write_file(server.root() / "c.txt", "c");
    const auto old_file = staged_file(stage_for_drag(app, "a.txt", false, 1));
    const auto old_folder = staged_file(stage_for_drag(app, "ferie", true, -1));
    const auto two_days_ago = std::chrono::system_clock::now() - 48h;
    // Only the access time is set back two days, and UTIME_OMIT leaves the modification time
    // alone, so use is judged by access.
    const timespec old_times[2] = {{std::chrono::system_clock::to_time_t(two_days_ago), 0}, {0, UTIME_OMIT}};
    for (const auto& copy : {old_file, old_folder})
        ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), old_times, 0), 0);
    // This staging prunes both older copies before answering its own.
    const auto recent = staged_file(stage_for_drag(app, "c.txt", false, 1));
    EXPECT_FALSE(std::filesystem::exists(old_file));
    EXPECT_FALSE(std::filesystem::exists(old_folder));
    EXPECT_EQ(test::read_file(recent), "c");

    // Handed out again, a copy counts as used now.
    ASSERT_EQ(::utimensat(AT_FDCWD, recent.c_str(), old_times, 0), 0);
    // Handing the copy out refreshes its use time, so the lifetime pass below keeps it. A nullopt
    // lifetime then removes every copy but the icon.
    EXPECT_EQ(staged_file(stage_for_drag(app, "c.txt", false, 1)), recent);
    remove_staged_copies(app, STAGED_COPY_LIFETIME);
    EXPECT_TRUE(std::filesystem::exists(recent));

    remove_staged_copies(app, std::nullopt);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(cache()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, (std::vector<std::string>{"drag-icon.png"}));
}

// A folder that does not fit on the local disk leaves no part of it in the drag cache.
TEST_F(SignedInStagingTest, AFolderThatDoesNotFitLeavesNoPartialCopy) {
    // Two files of 600 KiB (600 << 10 bytes) are 1.2 MB in all, more than the 1 MB scratch disk
    // holds.
    test::write_file(server.root() / "Store" / "a.bin", std::string(600u << 10, 'a'));
    test::write_file(server.root() / "Store" / "b.bin", std::string(600u << 10, 'b'));
    const test::SmallDisk disk(scratch / "small");
    ASSERT_TRUE(disk.mounted());
    const auto& small = disk.path();
    // For this scope only, the drag cache moves onto the small disk.
    test::ScopedEnv appdata("APPDATA", small.string());

    auto answer = stage_for_drag(app, "Store", true, -1);
    ASSERT_FALSE(answer) << "1.2 MB in 1 MB";
    std::vector<std::filesystem::path> staged;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(small / "karvelid" / "drag-cache"))
        staged.push_back(entry.path());
    EXPECT_TRUE(std::ranges::none_of(staged, [](const auto& path) { return path.filename() == "Store"; }))
        << "a partial copy is left";
}

TEST_F(SignedInStagingTest, ItemsOfOneNameInDifferentFoldersHaveTheirOwnCopies) {
    test::write_file(server.root() / "Arkiv" / "a.txt", "arkivet");
    test::write_file(server.root() / "Dokumenter" / "a.txt", "dokument");
    const auto archived = staged_file(stage_for_drag(app, "Arkiv/a.txt", false, 7));
    const auto documents = staged_file(stage_for_drag(app, "Dokumenter/a.txt", false, 8));
    EXPECT_NE(archived, documents);
    EXPECT_EQ(archived.filename(), "a.txt");
    EXPECT_EQ(documents.filename(), "a.txt");
    EXPECT_EQ(test::read_file(archived), "arkivet");
    EXPECT_EQ(test::read_file(documents), "dokument");
}

// A missing remote file surfaces rclone's own text and leaves no row. Pointing ZORV_RCLONE_DIR at
// an empty folder makes the download fail with a fixed prefix.
TEST_F(SignedInStagingTest, AFailedDownloadAnswersRclonesTextAndWritesNoRow) {
    auto answer = stage_for_drag(app, "Dokumenter/borte.txt", false, 3);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("not found"), std::string::npos) << answer.error();
    EXPECT_TRUE(rows().empty());

    test::ScopedEnv no_program("ZORV_RCLONE_DIR", (scratch / "tom").string());
    answer = stage_for_drag(app, "Dokumenter/borte.txt", false, 3);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("rclone-nedlasting feilet: ")) << answer.error();
}

// The per-copy lock lets one thread download with copyto while the other waits. The waiting thread
// then lists the file, finds size and time matching and reuses the copy, so both answers are equal
// and one row is written.
TEST_F(SignedInStagingTest, TwoStagingsOfOneFileAtOnceDownloadItOnce) {
    test::write_file(server.root() / "Dokumenter" / "stor.bin", std::string(2'000'000, 's'));
    Result<Json> answers[2];
    std::vector<std::thread> threads;
    for (auto& answer : answers)
        threads.emplace_back(
            [this, &answer] { answer = stage_for_drag(app, "Dokumenter/stor.bin", false, 2'000'000); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(std::filesystem::file_size(staged_file(answers[0])), 2'000'000u);
    std::vector<std::string> subcommands;
    for (const auto& call : rclone.calls()) subcommands.push_back(call.argv.at(0));
    EXPECT_EQ(subcommands, (std::vector<std::string>{"copyto", "lsjson"}))
        << "the second waited and found the copy in place";
    EXPECT_EQ(rows().size(), 1u);
}

}  // namespace
}  // namespace zorv
