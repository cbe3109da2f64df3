#include "storage/drag.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "storage/pictures.hpp"
#include "storage/png_chunks.hpp"
#include "support/scratch.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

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
    EXPECT_EQ(chunks[0].data.substr(10, 2), std::string(2, '\0')) << "deflate, standard filtering";
}

TEST(DragIcon, ShowsABlueCrescentAndAYellowFolderOnWhite) {
    test::start_vips();
    const auto icon = test::made([](VipsImage** out) {
        return vips_pngload_buffer(const_cast<char*>(DRAG_ICON_PNG.data()), DRAG_ICON_PNG.size(), out,
                                   nullptr);
    });
    ASSERT_EQ(icon->Bands, 4);
    std::size_t size = 0;
    auto* pixels = static_cast<unsigned char*>(vips_image_write_to_memory(icon.get(), &size));
    ASSERT_EQ(size, 32u * 32u * 4u);
    int white = 0, blue = 0, yellow = 0;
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

class DragCacheTest : public ::testing::Test {
  protected:
    test::ScratchDir scratch;
    test::ScopedEnv appdata{"APPDATA", scratch.path().string()};
    std::filesystem::path cache() const { return scratch / "karvelid" / "drag-cache"; }
};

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

TEST_F(DragCacheTest, ReportsAnIconThatCannotBeWritten) {
    std::filesystem::create_directories(scratch / "karvelid");
    test::write_file(cache(), "a file where the folder should be");
    auto icon = ensure_drag_cache();
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error(), "Kunne ikke skrive drag-ikon: Not a directory");
}

TEST_F(DragCacheTest, StagesEachItemUnderItsOwnNameInAFolderOfItsRemoteFolder) {
    const auto target = [](std::string_view path) {
        auto found = drag_target(path);
        EXPECT_TRUE(found) << path << ": " << found.error();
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

TEST_F(DragCacheTest, RefusesTheRootAndDotSegments) {
    for (const char* root : {"", "/", "\\", "//\\/"}) {
        EXPECT_EQ(drag_target(root), fail("Kan ikke dra ut rot-mappa")) << root;
    }
    for (const char* path : {"a/..", "..", "Dokumenter/./a.txt", "a\\..\\b"}) {
        auto found = drag_target(path);
        ASSERT_FALSE(found) << path;
        EXPECT_EQ(found.error(), "Ugyldig sti: «.» og «..» kan ikke være navn") << path;
    }
}

TEST_F(DragCacheTest, ReusesOnlyAFileOfTheListedSize) {
    std::filesystem::create_directories(cache());
    const auto file = cache() / "a.txt";
    test::write_file(file, std::string(1000, 'x'));
    std::filesystem::create_directory(cache() / "folder");
    std::filesystem::create_symlink(file, cache() / "link.txt");
    const struct {
        const char* name;
        bool is_dir;
        std::int64_t size;
        bool reusable;
    } cases[] = {
        {"a.txt", false, 1000, true}, {"a.txt", false, 999, false},    {"a.txt", false, -1, false},
        {"a.txt", true, 1000, false}, {"missing", false, 0, false},    {"folder", false, 4096, false},
        {"folder", true, -1, false},  {"link.txt", false, 1000, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(staged_copy_reusable(cache() / c.name, c.is_dir, c.size), c.reusable)
            << c.name << " " << c.is_dir << " " << c.size;
    }
}

TEST(StagedDrag, WritesFileThenIconAsText) {
    EXPECT_EQ(to_json_text(staged_drag("/tmp/drag-cache/0f/a\\b.txt", "/tmp/drag-cache/drag-icon.png")),
              R"({"file":"/tmp/drag-cache/0f/a\\b.txt","icon":"/tmp/drag-cache/drag-icon.png"})");
    EXPECT_EQ(to_json_text(staged_drag("/tmp/\xff.txt", "i")),
              "{\"file\":\"/tmp/\xef\xbf\xbd.txt\",\"icon\":\"i\"}");
}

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

}  // namespace
}  // namespace zorv
