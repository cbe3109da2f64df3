#include "storage/previews.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "storage/data_url.hpp"
#include "storage/image.hpp"
#include "storage/pictures.hpp"
#include "storage/siphash.hpp"
#include "support/scratch.hpp"

namespace zorv {
namespace {

TEST(SipHash13, MatchesTheReferenceVectors) {
    // Key 00 01 … 0f, message 00 01 … (length − 1), as in the reference implementation's test vectors;
    // the lengths cover an empty message, every tail length and several whole blocks.
    const struct {
        std::size_t length;
        std::uint64_t hash;
    } cases[] = {
        {0, 0xabac0158050fc4dcull},  {1, 0xc9f49bf37d57ca93ull},  {2, 0x82cb9b024dc7d44dull},
        {7, 0xd3927d989bb11140ull},  {8, 0x369095118d299a8eull},  {9, 0x25a48eb36c063de4ull},
        {15, 0xd320d86d2a519956ull}, {16, 0xcc4fdd1a7d908b66ull}, {63, 0x9d199062b7bbb3a8ull},
    };
    std::string message;
    for (int i = 0; i < 64; ++i) message.push_back(static_cast<char>(i));
    for (const auto& c : cases) {
        EXPECT_EQ(siphash13(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull,
                            std::string_view(message).substr(0, c.length)),
                  c.hash)
            << "length " << c.length;
    }
}

TEST(ThumbKey, HashesPathAndModificationTimeWithZeroKey) {
    // Values from CPython 3.11's bytes hash, which is SipHash-1-3 with an all-zero key when PYTHONHASHSEED=0.
    EXPECT_EQ(thumb_key("Bilder/a.jpg", "2024-01-01T00:00:00Z"), 0xac1dd168163cd5aaull);
    EXPECT_EQ(thumb_key("", ""), 0x1dcbe1ce95dcba8eull);
    EXPECT_EQ(thumb_cache_key("Bilder/ferie/IMG_0001.JPG", "2024-06-01T12:00:00.000000000Z"),
              "a365cb19ffdcd73d.png");
    EXPECT_EQ(thumb_cache_key("p162", ""), "00e99ff62d7e1822.png") << "16 digits with leading zeros";
    // The separator keeps the two texts apart, and nothing is normalised.
    EXPECT_NE(thumb_key("ab", "c"), thumb_key("a", "bc"));
    EXPECT_NE(thumb_key("Bilder/a.jpg", "t"), thumb_key("/Bilder/a.jpg", "t"));
}

TEST(Base64, EncodesStandardAlphabetWithPadding) {
    const struct {
        std::string_view bytes, base64;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
        {std::string_view("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        append_base64(out, c.bytes);
        EXPECT_EQ(out, "x" + std::string(c.base64)) << c.bytes;
    }
    std::string long_text;
    append_base64(long_text, std::string(3000, 'a'));
    EXPECT_EQ(long_text.size(), 4000u);
    EXPECT_EQ(long_text.find('\n'), std::string::npos) << "no line breaks";
}

TEST(MimeForPath, ChoosesByTheLastComponentsExtension) {
    const struct {
        std::string_view path, type;
    } cases[] = {
        {"a.PNG", "image/png"},
        {"Bilder/ferie/b.gif", "image/gif"},
        {"Bilder\\c.Bmp", "image/bmp"},
        {"d.webp", "image/webp"},
        {"a.jpeg", "image/jpeg"},
        {"a.jpg", "image/jpeg"},
        {"a", "image/jpeg"},
        {".png", "image/jpeg"},  // a name that is only an extension has none
        {"Bilder/.png", "image/jpeg"},
        {"..png", "image/png"},
        {"a.", "image/jpeg"},
        {"png.dir/a", "image/jpeg"},
        {"a.tar.Png", "image/png"},
        {"a.p\xc3\xb1g", "image/jpeg"},
        {"a.\xff", "image/jpeg"},  // not valid UTF-8
        {"", "image/jpeg"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.type) << c.path;
    EXPECT_EQ(data_url(mime_for_path("x/a.PNG"), "abc"), "data:image/png;base64,YWJj");
}

class ThumbnailCacheTest : public ::testing::Test {
  protected:
    test::ScratchDir scratch;
    test::ScopedEnv appdata{"APPDATA", scratch.path().string()};
    std::filesystem::path cache() const { return scratch / "karvelid" / "thumb-cache"; }
    std::set<std::string> cached_names() const {
        std::set<std::string> names;
        if (!std::filesystem::exists(cache())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(cache()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(ThumbnailCacheTest, TheCacheFolderIsInTheDataFolder) {
    EXPECT_EQ(thumb_cache_dir(), cache());
    EXPECT_TRUE(std::filesystem::is_directory(cache()));
}

TEST_F(ThumbnailCacheTest, AnswersWhateverTheCacheFileHolds) {
    EXPECT_EQ(cached_thumbnail("Bilder/a.png", "t1"), std::nullopt);
    const auto file = thumb_cache_dir() / thumb_cache_key("Bilder/a.png", "t1");
    test::write_file(file, "");
    EXPECT_EQ(cached_thumbnail("Bilder/a.png", "t1"), "data:image/png;base64,");
    test::write_file(file, "not even a PNG");
    EXPECT_EQ(cached_thumbnail("Bilder/a.png", "t1"), "data:image/png;base64,bm90IGV2ZW4gYSBQTkc=");
    EXPECT_EQ(cached_thumbnail("Bilder/a.png", "t2"), std::nullopt) << "another modification time misses";
}

TEST_F(ThumbnailCacheTest, StoresTheThumbnailOfADownload) {
    const std::string picture = test::png_bytes(100, 50, 3);
    auto url = thumbnail_from_download("Bilder/photo.jpg", "t1", picture);  // a PNG named .jpg
    ASSERT_TRUE(url) << url.error();
    const std::string name = thumb_cache_key("Bilder/photo.jpg", "t1");
    EXPECT_EQ(cached_names(), std::set<std::string>{name}) << "the cache file and no temporary file";
    const std::string png = test::read_file(cache() / name);
    EXPECT_EQ(*url, data_url("image/png", png));
    EXPECT_EQ(cached_thumbnail("Bilder/photo.jpg", "t1"), *url);

    auto again = thumbnail_from_download("Bilder/photo.jpg", "t2", picture);
    ASSERT_TRUE(again);
    EXPECT_EQ(cached_names().size(), 2u) << "a new modification time makes a second cache file";
}

TEST_F(ThumbnailCacheTest, ABrokenPictureLeavesNoCacheFile) {
    auto url = thumbnail_from_download("Bilder/photo.jpg", "t1", "just text\n");
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().starts_with("Kunne ikke tolke bildet: ")) << url.error();
    EXPECT_TRUE(cached_names().empty());
}

TEST_F(ThumbnailCacheTest, DownloadsTakeNumberedTemporaryNames) {
    const std::uint64_t next = FETCH_COUNTER.load();
    EXPECT_EQ(take_download_temp_path(), cache() / ("dl-" + std::to_string(next) + ".tmp"));
    EXPECT_EQ(take_download_temp_path(), cache() / ("dl-" + std::to_string(next + 1) + ".tmp"));

    std::vector<std::vector<std::filesystem::path>> taken(8);
    std::vector<std::thread> threads;
    for (auto& mine : taken)
        threads.emplace_back([&mine] {
            for (int i = 0; i < 200; ++i) mine.push_back(take_download_temp_path());
        });
    for (auto& thread : threads) thread.join();
    std::set<std::filesystem::path> distinct;
    for (const auto& mine : taken) distinct.insert(mine.begin(), mine.end());
    EXPECT_EQ(distinct.size(), 1600u) << "concurrent downloads never share a temporary file";
    EXPECT_EQ(FETCH_COUNTER.load(), next + 1602);
}

}  // namespace
}  // namespace zorv
