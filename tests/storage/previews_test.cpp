/*
 * These tests cover the preview layer. They check SipHash-1-3 and the cache key it makes from a
 * path and a modification time, and base64 and data URL building. They also check MIME choice by
 * extension, the thumbnail cache folder with its numbered temporary downloads, and image_thumb and
 * image_full run against a fake rclone and a test storage server. A thumbnail request first looks
 * for the cache file named by the key. On a miss it takes a temporary name from the app's
 * DownloadCounter, has rclone copy the picture there, decodes it, stores a PNG thumbnail in the
 * cache and removes the download. Failures are checked for leaving no cache file and no download
 * behind.
 */
#include "storage/previews.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "core/remote_path.hpp"
#include "core/text.hpp"
#include "storage/data_url.hpp"
#include "storage/image.hpp"
#include "storage/pictures.hpp"
#include "storage/png_chunks.hpp"
#include "storage/siphash.hpp"
#include "storage/storage_fixture.hpp"
#include "support/fake_rclone.hpp"
#include "support/scratch.hpp"

namespace zorv {
namespace {

// The temporary download of this process with counter value n.
std::string temp_name(std::uint64_t n) {
    // The name has the form "dl-<pid>-<n>.tmp", so pid 4242 with n 0 gives "dl-4242-0.tmp". Tests
    // compare it with paths built by the code under test, so the format must match exactly.
    return "dl-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
}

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
    // One 64-byte buffer of the values 0 to 63 serves every case, since each case hashes only a
    // prefix of it.
    std::string message;
    for (int i = 0; i < 64; ++i) message.push_back(static_cast<char>(i));
    for (const auto& c : cases) {
        // The two words hold the key bytes 00 to 0f taken little-endian, so the low byte of the
        // first word is key byte 00.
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
    // The key is written as 16 lowercase hex digits plus ".png". This key starts with zero bits,
    // and padding keeps the file name a fixed length.
    EXPECT_EQ(thumb_cache_key("p162", ""), "00e99ff62d7e1822.png") << "16 digits with leading zeros";
    // The separator keeps the two texts apart, and nothing is normalised.
    EXPECT_NE(thumb_key("ab", "c"), thumb_key("a", "bc"));
    // A leading slash is not stripped, so two spellings of one picture get two cache files.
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
        // The "x" prefix checks that append_base64 appends to the string instead of replacing it.
        std::string out = "x";
        append_base64(out, c.bytes);
        EXPECT_EQ(out, "x" + std::string(c.base64)) << c.bytes;
    }
    std::string long_text;
    append_base64(long_text, std::string(3000, 'a'));
    // 3000 bytes make 1000 groups of three, each four characters long, so the result is exactly
    // 4000 characters with no padding.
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
    // Together the cases give the rule. The extension follows the last dot of the last component,
    // after '/' or '\', and is compared without regard to case. A leading dot starts no extension,
    // so "..png" counts as png through its second dot. An unknown, empty or non-ASCII extension
    // falls back to image/jpeg.
    for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.type) << c.path;
    // data_url joins "data:", the type, ";base64," and the encoded bytes.
    EXPECT_EQ(data_url(mime_for_path("x/a.PNG"), "abc"), "data:image/png;base64,YWJj");
}

class ThumbnailCacheTest : public ::testing::Test {
  protected:
    // The constructor body runs after every member below has been built, so app already exists
    // when manage_app_state receives it.
    ThumbnailCacheTest() { manage_app_state(app); }
    std::uint64_t downloads() { return app.state<DownloadCounter>().taken.load(); }

    // Members are built in declaration order: scratch exists before APPDATA points at it, and
    // emitter and runtime exist before app, which takes them. They are destroyed in reverse, so
    // app goes first.
    test::ScratchDir scratch;
    test::ScopedEnv appdata{"APPDATA", scratch.path().string()};
    test::RecordingEmitter emitter;
    TaskRuntime runtime{1};
    App app{emitter, runtime};
    std::filesystem::path cache() const { return scratch / "karvelid" / "thumb-cache"; }
    std::set<std::string> cached_names() const {
        std::set<std::string> names;
        // A cache folder that was never created gives an empty set; a directory_iterator on a
        // missing path would throw.
        if (!std::filesystem::exists(cache())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(cache()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(ThumbnailCacheTest, TheCacheFolderIsInTheDataFolder) {
    EXPECT_EQ(thumb_cache_dir(), cache());
    // The folder exists once thumb_cache_dir has returned, before any thumbnail has been stored.
    EXPECT_TRUE(std::filesystem::is_directory(cache()));
}

TEST_F(ThumbnailCacheTest, AnswersWhateverTheCacheFileHolds) {
    EXPECT_EQ(cached_thumbnail("Bilder/a.png", "t1"), std::nullopt);
    const auto file = thumb_cache_dir() / thumb_cache_key("Bilder/a.png", "t1");
    // An empty file still counts as a hit and gives a data URL with nothing after the comma. The
    // cache's content is never checked for being a PNG.
    test::write_file(file, "");
    EXPECT_EQ(cached_thumbnail("Bilder/a.png", "t1"), "data:image/png;base64,");
    test::write_file(file, "not even a PNG");
    EXPECT_EQ(cached_thumbnail("Bilder/a.png", "t1"), "data:image/png;base64,bm90IGV2ZW4gYSBQTkc=");
    EXPECT_EQ(cached_thumbnail("Bilder/a.png", "t2"), std::nullopt) << "another modification time misses";
}

TEST_F(ThumbnailCacheTest, StoresTheThumbnailOfADownloadAndRemovesTheDownload) {
    const std::string picture = test::png_bytes(100, 50, 3);
    const auto download = [&](const std::string& bytes) {
        // The name comes from the same counter a real download uses, so the file sits where rclone
        // would have put it.
        const auto file = take_download_temp_path(app);
        test::write_file(file, bytes);
        return file;
    };
    // The cache name depends only on the path and the time. The content decides the decoding, so a
    // PNG behind a .jpg name still decodes.
    auto url = thumbnail_from_download("Bilder/photo.jpg", "t1", download(picture));  // a PNG named .jpg
    ASSERT_TRUE(url) << url.error();
    const std::string name = thumb_cache_key("Bilder/photo.jpg", "t1");
    EXPECT_EQ(cached_names(), std::set<std::string>{name})
        << "the cache file, no download, no temporary file";
    const std::string png = test::read_file(cache() / name);
    EXPECT_EQ(*url, data_url("image/png", png));
    EXPECT_EQ(cached_thumbnail("Bilder/photo.jpg", "t1"), *url);

    // A new download is needed because the first one was removed once its thumbnail was stored.
    auto again = thumbnail_from_download("Bilder/photo.jpg", "t2", download(picture));
    ASSERT_TRUE(again);
    EXPECT_EQ(cached_names().size(), 2u) << "a new modification time makes a second cache file";
}

TEST_F(ThumbnailCacheTest, ABrokenPictureLeavesNoCacheFileAndNoDownload) {
    const auto file = take_download_temp_path(app);
    test::write_file(file, "just text\n");
    auto url = thumbnail_from_download("Bilder/photo.jpg", "t1", file);
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().starts_with("Kunne ikke tolke bildet: ")) << url.error();
    // The temporary file lived in the cache folder too, so an empty folder shows that the failed
    // download was removed as well.
    EXPECT_TRUE(cached_names().empty());
}

TEST_F(ThumbnailCacheTest, APictureWhosePixelsDoNotDecodeIsNeverCached) {
    // The header is sound, the pixel data damaged: however libvips' threads run, every attempt fails.
    for (int attempt = 1; attempt <= 30; ++attempt) {
        const auto file = take_download_temp_path(app);
        test::write_file(file, test::damaged_webp_bytes());
        auto url = thumbnail_from_download("Bilder/photo.webp", "t1", file);
        ASSERT_FALSE(url) << "attempt " << attempt << ": a thumbnail was made";
        EXPECT_TRUE(url.error().starts_with("Kunne ikke tolke bildet: ")) << url.error();
        // After the fixed prefix the error carries the decoder's own text.
        EXPECT_NE(url.error().find("unable to read pixels"), std::string::npos) << url.error();
        ASSERT_TRUE(cached_names().empty()) << "attempt " << attempt << ": no cache file, no download";
    }
}

TEST_F(ThumbnailCacheTest, DownloadsTakeNumberedTemporaryNames) {
    // The test starts from the counter's current value and does not assume zero.
    const std::uint64_t next = downloads();
    // The process id keeps the downloads of two processes on one data folder apart.
    EXPECT_EQ(take_download_temp_path(app), cache() / temp_name(next));
    EXPECT_EQ(take_download_temp_path(app), cache() / temp_name(next + 1));

    std::vector<std::vector<std::filesystem::path>> taken(8);
    std::vector<std::thread> threads;
    // Each thread appends only to its own vector, so the test needs no lock and any clash must
    // come from take_download_temp_path.
    for (auto& mine : taken)
        threads.emplace_back([this, &mine] {
            for (int i = 0; i < 200; ++i) mine.push_back(take_download_temp_path(app));
        });
    for (auto& thread : threads) thread.join();
    std::set<std::filesystem::path> distinct;
    for (const auto& mine : taken) distinct.insert(mine.begin(), mine.end());
    EXPECT_EQ(distinct.size(), 1600u) << "concurrent downloads never share a temporary file";
    // 8 threads × 200 names = 1600. Adding the two names taken above, the counter rises by 1602.
    EXPECT_EQ(downloads(), next + 1602);
}

class PreviewsTest : public test::StorageTest {
  protected:
    std::uint64_t downloads() { return app.state<DownloadCounter>().taken.load(); }
    std::filesystem::path cache() const { return data_dir() / "thumb-cache"; }
    std::vector<std::string> cache_files() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(cache())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(cache()))
            names.push_back(entry.path().filename().string());
        // Sorting makes the comparison independent of the order in which the directory lists its
        // entries.
        std::sort(names.begin(), names.end());
        return names;
    }
};
using SignedInPreviewsTest = test::SignedIn<PreviewsTest>;

TEST_F(PreviewsTest, ACachedThumbnailNeedsNoSessionAndNoRclone) {
    std::filesystem::create_directories(cache());
    test::write_file(cache() / thumb_cache_key("Bilder/a.png", "t1"), "cached");
    // A cache hit is answered before the session is looked at.
    EXPECT_EQ(image_thumb(app, "Bilder/a.png", "t1"), "data:image/png;base64,Y2FjaGVk");

    const std::uint64_t counter = downloads();
    // "t2" misses the cache, and only then is the missing session reported.
    EXPECT_EQ(image_thumb(app, "Bilder/a.png", "t2"), fail("Ikke innlogget."));
    EXPECT_EQ(image_full(app, "Bilder/a.png"), fail("Ikke innlogget."));
    // The session check comes before a temporary name is taken, so a refused request uses up no
    // counter value.
    EXPECT_EQ(downloads(), counter) << "no temporary name is taken without a session";
    EXPECT_TRUE(rclone.calls().empty());
}

TEST_F(SignedInPreviewsTest, TheFirstDownloadOfTheApplicationUsesDl0) {
    test::write_file(server.root() / "a.png", "bytes");
    ASSERT_TRUE(image_full(app, "a.png"));
    const auto calls = rclone.calls();
    ASSERT_EQ(calls.size(), 1u);
    // argv[2] is the destination of rclone's copyto. A fresh app's counter starts at zero, so the
    // first name ends in 0.
    EXPECT_EQ(calls[0].argv.at(2), (cache() / temp_name(0)).string());
}

TEST_F(SignedInPreviewsTest, DownloadsAThumbnailOnceAndThenAnswersFromTheCache) {
    const std::string picture = test::png_bytes(100, 50, 3);
    test::write_file(server.root() / "Bilder" / "photo.jpg", picture);  // a PNG under a JPEG name
    const std::uint64_t n = downloads();

    auto url = image_thumb(app, "Bilder/photo.jpg", "2024-06-01T12:00:00Z");
    ASSERT_TRUE(url) << url.error();
    const std::string name = thumb_cache_key("Bilder/photo.jpg", "2024-06-01T12:00:00Z");
    EXPECT_EQ(cache_files(), std::vector<std::string>{name})
        << "the thumbnail is cached, the download removed";
    const std::string png = test::read_file(cache() / name);
    EXPECT_EQ(*url, data_url("image/png", png));
    // The stored thumbnail measures 400 by 200; png_header reads these values from its IHDR chunk.
    EXPECT_EQ(test::png_header(png).width, 400u);
    EXPECT_EQ(test::png_header(png).height, 200u);
    auto calls = rclone.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv.at(0), "copyto");
    EXPECT_EQ(calls[0].argv.at(2), (cache() / temp_name(n)).string());

    // With the source removed, a successful second answer can only come from the cache.
    std::filesystem::remove(server.root() / "Bilder" / "photo.jpg");
    EXPECT_EQ(image_thumb(app, "Bilder/photo.jpg", "2024-06-01T12:00:00Z"), *url);
    EXPECT_EQ(rclone.calls().size(), 1u) << "the cached thumbnail is answered without rclone";

    auto changed = image_thumb(app, "Bilder/photo.jpg", "2024-06-02T08:00:00Z");
    // A new modification time gives another key, so rclone runs again and reports the missing
    // file.
    ASSERT_FALSE(changed) << "another modification time downloads again, and the picture is gone";
    EXPECT_NE(changed.error().find("not found"), std::string::npos) << changed.error();
    // The failed download added nothing to the cache folder.
    EXPECT_EQ(cache_files(), std::vector<std::string>{name});
}

TEST_F(SignedInPreviewsTest, APictureThatDoesNotDecodeIsNeitherCachedNorKept) {
    // Text fails on its first bytes; the damaged WebP only once its pixels are decoded.
    const std::pair<const char*, std::string> pictures[] = {
        {"Bilder/photo.jpg", "Dette er tekst.\n"}, {"Bilder/photo.webp", test::damaged_webp_bytes()}};
    // This local count shadows the fixture's downloads() and counts rclone calls. A picture that
    // fails is never cached, so every attempt downloads it again.
    std::size_t downloads = 0;
    for (const auto& [path, bytes] : pictures) {
        test::write_file(server.root() / path, bytes);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            auto url = image_thumb(app, path, "t");
            ASSERT_FALSE(url) << path;
            EXPECT_TRUE(url.error().starts_with("Kunne ikke tolke bildet: ")) << url.error();
            EXPECT_TRUE(cache_files().empty()) << path;
            EXPECT_EQ(rclone.calls().size(), ++downloads) << path << ": downloaded again every time";
        }
    }
}

TEST_F(SignedInPreviewsTest, AFullPictureIsItsBytesWithTheTypeOfItsName) {
    const std::string picture = test::png_bytes(3, 2, 3);
    const struct {
        const char* path;
        std::string bytes;
        const char* type;
    } cases[] = {
        {"Bilder/a.PNG", picture, "image/png"},
        {"Bilder/a.jpeg", picture, "image/jpeg"},
        {"Bilder/uten-endelse", picture, "image/jpeg"},
        {"Bilder/.png", picture, "image/jpeg"},
        {"Bilder/notat.gif", "ikke et bilde", "image/gif"},
        {"Bilder/tom.webp", "", "image/webp"},
    };
    for (const auto& c : cases) test::write_file(server.root() / c.path, c.bytes);
    for (const auto& c : cases) {
        // A full picture's bytes are passed on unchanged. Its type comes from the name alone, and
        // an empty file gives just the prefix.
        EXPECT_EQ(image_full(app, c.path), data_url(c.type, c.bytes)) << c.path;
    }
    // Full pictures are never cached, and their temporary file is removed after reading.
    EXPECT_TRUE(cache_files().empty()) << "no temporary file is left and nothing is cached";
}

// A full picture goes to the page whole, as a data URL a third larger than the file, so a file over the limit
// is refused with a text of its own, and rclone never starts its transfer. One of exactly the limit is
// answered.
TEST_F(SignedInPreviewsTest, AFullPictureOverTheLimitIsRefused) {
    std::filesystem::create_directories(server.root() / "Bilder");
    const auto sized = [&](const char* name, std::uint64_t size) {
        const auto file = server.root() / "Bilder" / name;
        test::write_file(file, "\x89PNG");
        // resize_file pads with zero bytes after the four bytes written, giving a file of exactly
        // that size.
        std::filesystem::resize_file(file, size);
    };
    sized("stor.png", FULL_PICTURE_MAX_BYTES + 1);
    // The limit plus one is refused and exactly the limit is answered, so only larger files are
    // refused.
    sized("akkurat.png", FULL_PICTURE_MAX_BYTES);

    EXPECT_EQ(image_full(app, "Bilder/stor.png"), fail(std::string(FULL_PICTURE_TOO_LARGE)));
    EXPECT_TRUE(cache_files().empty());
    auto url = image_full(app, "Bilder/akkurat.png");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->size(),
              std::string_view("data:image/png;base64,").size() + (FULL_PICTURE_MAX_BYTES + 2) / 3 * 4);
    // The start of the data is the encoding of the four bytes written at the head of the file.
    EXPECT_TRUE(url->starts_with("data:image/png;base64,iVBORw")) << url->substr(0, 40);
    EXPECT_TRUE(cache_files().empty());
    // The limit applies to full pictures only. The large file is downloaded for a thumbnail, and
    // the failure comes from decoding it.
    EXPECT_TRUE(image_thumb(app, "Bilder/stor.png", "t").error().starts_with("Kunne ikke tolke bildet: "))
        << "a thumbnail is made of a file of any size";
}

TEST_F(SignedInPreviewsTest, AFailedDownloadRemovesItsTemporaryFile) {
    std::filesystem::create_directories(cache());
    // A file already sits at the next temporary name, and a failed download must remove it whoever
    // made it.
    const auto stale = cache() / temp_name(downloads());
    test::write_file(stale, "left by an earlier run");
    auto url = image_full(app, "Bilder/finnes-ikke.png");
    ASSERT_FALSE(url);
    EXPECT_NE(url.error().find("Source doesn't exist"), std::string::npos) << url.error();
    // rclone's error text has its surrounding white space trimmed.
    EXPECT_EQ(url.error(), trim_white_space(url.error())) << "rclone's text, trimmed";
    EXPECT_FALSE(std::filesystem::exists(stale));

    test::FakeRclone failing(scratch / "failing");
    // rclone prints an error padded with white space and holding a byte that is not valid UTF-8,
    // then exits 1. The text is trimmed and the byte becomes U+FFFD, which is EF BF BD in UTF-8.
    failing.answer("", "\n  Failed to copy: kaputt \xff\n", "1");
    EXPECT_EQ(image_full(app, "Bilder/a.png"), fail("Failed to copy: kaputt \xef\xbf\xbd"));
    // A run that ends by a signal with no output gives an empty error text.
    failing.answer("", "", "signal");
    EXPECT_EQ(image_full(app, "Bilder/a.png"), fail(""));
    EXPECT_TRUE(cache_files().empty());
}

TEST_F(SignedInPreviewsTest, DotSegmentsAreRefusedBeforeAnyDownload) {
    test::write_file(server.root() / "Bilder" / "a.png", "a");
    const std::uint64_t counter = downloads();
    for (const char* path : {"../../etc/passwd", "..", "Bilder/../Bilder/a.png", "./Bilder/a.png",
                             "Bilder\\..\\x.png", "Bilder/."}) {
        EXPECT_EQ(image_full(app, path), fail(std::string(DOT_SEGMENT_REFUSED))) << path;
        EXPECT_EQ(image_thumb(app, path, "t"), fail(std::string(DOT_SEGMENT_REFUSED))) << path;
    }
    EXPECT_TRUE(rclone.calls().empty());
    EXPECT_EQ(downloads(), counter) << "no temporary name is taken for a refused path";

    // A thumbnail already cached is answered as ever: the cache is no read of the storage.
    std::filesystem::create_directories(cache());
    // The lookup hashes the path as given, before any check of its segments, so a dotted path can
    // still hit the cache.
    test::write_file(cache() / thumb_cache_key("Bilder/./a.png", "t"), "cached");
    EXPECT_EQ(image_thumb(app, "Bilder/./a.png", "t"), "data:image/png;base64,Y2FjaGVk");
}

TEST_F(SignedInPreviewsTest, AFolderIsNoPictureAndLeavesNothingBehind) {
    // rclone copies a folder's content into a folder under the temporary name, and ends with 0.
    test::write_file(server.root() / "Bilder" / "ferie" / "a.png", "a");
    const std::string is_a_directory = "Kunne ikke lese temp-fil: Is a directory";
    // rclone makes a folder at the temporary name, and reading that folder fails with "Is a
    // directory".
    EXPECT_EQ(image_full(app, "Bilder/ferie"), fail(is_a_directory));
    EXPECT_EQ(image_thumb(app, "Bilder/ferie/", "t"), fail(is_a_directory));
    EXPECT_EQ(rclone.calls().size(), 2u);
    EXPECT_TRUE(cache_files().empty()) << "the copied folder is gone";

    // The root fails the same way without copying the whole storage first.
    for (const char* root : {"", "/", "//"}) EXPECT_EQ(image_full(app, root), fail(is_a_directory)) << root;
    EXPECT_EQ(rclone.calls().size(), 2u);

    // A file inside the folder is still answered, so the folder copied earlier left nothing in the
    // way of later names.
    EXPECT_EQ(image_full(app, "Bilder/ferie/a.png"), data_url("image/png", "a"));
}

TEST_F(SignedInPreviewsTest, ADownloadThatCannotBeReadIsReported) {
    // rclone reports success but the file cannot be read: a read failure. The full picture's download is
    // kept; a thumbnail's is removed, so that the thumbnail cache does not keep what it cannot use.
    test::FakeRclone scripted(scratch / "scripted");
    // rclone ends with 0 and writes nothing, so the temporary path holds only what the test put
    // there.
    scripted.answer("", "", "0");
    std::filesystem::create_directories(cache());
    const auto temp = cache() / temp_name(downloads());
    // A dangling symlink makes the read fail with ENOENT.
    std::filesystem::create_symlink(scratch / "nowhere", temp);
    EXPECT_EQ(image_full(app, "Bilder/a.png"), fail("Kunne ikke lese temp-fil: No such file or directory"));
    EXPECT_TRUE(std::filesystem::is_symlink(temp)) << "the unreadable download stays";

    const auto thumb_temp = cache() / temp_name(downloads());
    // A symlink pointing to itself makes the read fail with ELOOP.
    std::filesystem::create_symlink(thumb_temp, thumb_temp);
    EXPECT_EQ(image_thumb(app, "Bilder/a.png", "t"),
              fail("Kunne ikke lese temp-fil: Too many levels of symbolic links"));
    EXPECT_FALSE(std::filesystem::is_symlink(thumb_temp)) << "the unreadable download is gone";
    // The failed read also stored no thumbnail under the key.
    EXPECT_FALSE(std::filesystem::exists(cache() / thumb_cache_key("Bilder/a.png", "t")));
}

}  // namespace
}  // namespace zorv
