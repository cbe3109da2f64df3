#include "storage/image.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zlib.h>

#include "core/files.hpp"
#include "storage/pictures.hpp"
#include "storage/png_chunks.hpp"

namespace zorv {
namespace {

using test::png_header;

TEST(FitImageSize, ScalesIntoTheBoxRoundingHalvesAwayFromZero) {
    const struct {
        PixelSize picture, thumbnail;
    } cases[] = {
        {{100, 50}, {400, 200}},     // small pictures grow
        {{3000, 2000}, {400, 267}},  // 266.67 rounds up
        {{1, 10000}, {1, 400}},      // 0.04 becomes 1, never 0
        {{10000, 1}, {400, 1}},     {{400, 400}, {400, 400}},
        {{1, 1}, {400, 400}},       {{800, 5}, {400, 3}},  // 2.5 rounds away from zero, not to the even 2
        {{800, 3}, {400, 2}},                              // 1.5
        {{401, 400}, {400, 399}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_image_size(c.picture), c.thumbnail) << c.picture.width << " x " << c.picture.height;
    }
}

TEST(SniffImageFormat, KnowsTheFiveFormatsByTheirFirstBytes) {
    EXPECT_EQ(sniff_image_format(test::png_bytes(2, 2, 3)), ImageFormat::Png);
    EXPECT_EQ(sniff_image_format(test::jpeg_bytes(2, 2)), ImageFormat::Jpeg);
    EXPECT_EQ(sniff_image_format(test::gif_bytes(2, 2)), ImageFormat::Gif);
    EXPECT_EQ(sniff_image_format(test::webp_bytes(2, 2)), ImageFormat::Webp);
    EXPECT_EQ(sniff_image_format(test::bmp_bytes(2, 2)), ImageFormat::Bmp);
    EXPECT_EQ(sniff_image_format(""), std::nullopt);
    EXPECT_EQ(sniff_image_format("RIFF\0\0\0\0WAVE"), std::nullopt);
    EXPECT_EQ(sniff_image_format("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), std::nullopt);
}

// make_thumbnail_png_of_file on a file holding the bytes.
Result<std::string> thumbnail_of_file(const std::string& bytes) {
    const std::string file = ::testing::TempDir() + "zorv-picture-" + std::to_string(::getpid());
    if (auto written = write_file_bytes(file, bytes); !written) return fail(written.error());
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::filesystem::remove(file);
    if (fd < 0) return fail("cannot open the picture file");
    auto png = make_thumbnail_png_of_file(fd);
    ::close(fd);
    return png;
}

struct ThumbnailCase {
    const char* what;
    std::string bytes;
    PixelSize size;
    int bit_depth;
    int colour_type;  // 0 grey, 2 RGB, 4 grey + alpha, 6 RGBA
};

TEST(MakeThumbnailPng, KeepsTheDecodedColourTypeAndFitsTheBox) {
    const ThumbnailCase cases[] = {
        {"PNG RGB, enlarged", test::png_bytes(100, 50, 3), {400, 200}, 8, 2},
        {"PNG RGB, shrunk", test::png_bytes(3000, 2000, 3), {400, 267}, 8, 2},
        {"PNG grey, one pixel wide", test::png_bytes(1, 10000, 1), {1, 400}, 8, 0},
        {"PNG 16-bit grey", test::png_bytes(60, 30, 1, 16), {400, 200}, 16, 0},
        {"PNG grey + alpha", test::png_bytes(30, 60, 2), {200, 400}, 8, 4},
        {"PNG 16-bit grey + alpha", test::png_bytes(500, 500, 2, 16), {400, 400}, 16, 4},
        {"PNG RGBA", test::png_bytes(800, 200, 4), {400, 100}, 8, 6},
        {"PNG 16-bit RGBA", test::png_bytes(20, 20, 4, 16), {400, 400}, 16, 6},
        {"JPEG", test::jpeg_bytes(40, 30), {400, 300}, 8, 2},
        {"JPEG grey", test::jpeg_bytes(40, 30, 1), {400, 300}, 8, 0},
        {"JPEG CMYK, as RGB", test::cmyk_jpeg_bytes(40, 30), {400, 300}, 8, 2},
        {"JPEG shrunk on load", test::jpeg_bytes(3201, 2401), {400, 300}, 8, 2},
        {"GIF, first frame as RGBA", test::gif_bytes(40, 30), {400, 300}, 8, 6},
        {"WebP", test::webp_bytes(40, 30), {400, 300}, 8, 2},
        {"WebP RGBA shrunk on load", test::webp_bytes(3203, 1601, 4), {400, 200}, 8, 6},
        {"BMP", test::bmp_bytes(41, 30), {400, 293}, 8, 2},
    };
    for (const auto& c : cases) {
        auto png = make_thumbnail_png(c.bytes);
        ASSERT_TRUE(png) << c.what << ": " << png.error();
        const auto header = png_header(*png);
        EXPECT_EQ(PixelSize(header.width, header.height), c.size) << c.what;
        EXPECT_EQ(header.bit_depth, c.bit_depth) << c.what;
        EXPECT_EQ(header.colour_type, c.colour_type) << c.what;

        // Read by the picture library from an open file, the same picture makes the same thumbnail.
        auto from_file = thumbnail_of_file(c.bytes);
        ASSERT_TRUE(from_file) << c.what << ": " << from_file.error();
        EXPECT_TRUE(*from_file == *png) << c.what << ": from a file";
    }
}

TEST(MakeThumbnailPng, AveragesWhenItShrinks) {
    // Alternating black and white columns average to mid grey; picking pixels would give black or white.
    test::start_vips();
    using test::made;
    const auto xyz = made([](VipsImage** out) { return vips_xyz(out, 1200, 8, nullptr); });
    const auto x = made([&](VipsImage** out) { return vips_extract_band(xyz.get(), out, 0, nullptr); });
    const auto odd = made([&](VipsImage** out) { return vips_remainder_const1(x.get(), out, 2, nullptr); });
    const auto stripes = made([&](VipsImage** out) { return vips_linear1(odd.get(), out, 255, 0, nullptr); });
    const auto grey =
        made([&](VipsImage** out) { return vips_cast(stripes.get(), out, VIPS_FORMAT_UCHAR, nullptr); });
    const std::string striped = test::saved([&](void** buffer, std::size_t* length) {
        return vips_pngsave_buffer(grey.get(), buffer, length, nullptr);
    });

    auto png = make_thumbnail_png(striped);
    ASSERT_TRUE(png) << png.error();
    const auto thumbnail =
        made([&](VipsImage** out) { return vips_pngload_buffer(png->data(), png->size(), out, nullptr); });
    double mean = 0;
    ASSERT_EQ(vips_avg(thumbnail.get(), &mean, nullptr), 0);
    double lowest = 0, highest = 0;
    ASSERT_EQ(vips_min(thumbnail.get(), &lowest, nullptr), 0);
    ASSERT_EQ(vips_max(thumbnail.get(), &highest, nullptr), 0);
    EXPECT_NEAR(mean, 127.5, 4);
    EXPECT_GT(lowest, 100);
    EXPECT_LT(highest, 155);
}

TEST(MakeThumbnailPng, RefusesWhatIsNoPicture) {
    std::string truncated = test::png_bytes(300, 300, 3);
    truncated.resize(truncated.size() / 2);
    std::string truncated_jpeg = test::jpeg_bytes(300, 300);
    truncated_jpeg.resize(truncated_jpeg.size() / 2);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"text", "Dette er ikke et bilde.\n"},
        {"nothing", ""},
        {"a PNG cut in half", truncated},
        {"a JPEG cut in half", truncated_jpeg},
        {"a PNG signature alone", "\x89PNG\r\n\x1a\n"},
        {"TIFF, which the previews do not read", "II*\0\x08\0\0\0"},
    };
    for (const auto& c : cases) {
        for (const auto& png : {make_thumbnail_png(c.bytes), thumbnail_of_file(c.bytes)}) {
            ASSERT_FALSE(png) << c.what;
            EXPECT_TRUE(png.error().starts_with(DECODE_FAILED)) << c.what << ": " << png.error();
            EXPECT_GT(png.error().size(), DECODE_FAILED.size())
                << c.what << ": the decoder's own text follows";
        }
    }
}

// Pictures with a sound header whose damage shows only while the pixels are decoded, some of it in the last
// rows only. libvips computes pixels in threads; however they run, the decoder's error is the answer, never a
// thumbnail with black where the pixels failed.
TEST(MakeThumbnailPng, APictureWhosePixelsDoNotDecodeFailsEveryTime) {
    const std::string png = test::png_bytes(1000, 800, 3);
    const std::string jpeg = test::jpeg_bytes(1000, 800);
    const struct {
        const char* what;
        std::string bytes;
        const char* decoder_says;
    } cases[] = {
        {"WebP with damaged VP8 data", test::damaged_webp_bytes(), "unable to read pixels"},
        // IEND and the last IDAT's checksum cut off: every row is there, the checksum fails after the last.
        {"PNG without its last checksum", png.substr(0, png.size() - 16), "libpng read error"},
        {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), "Premature end of input file"},
    };
    for (const auto& c : cases) {
        for (int attempt = 1; attempt <= 30; ++attempt) {
            for (const auto& png : {thumbnail_of_file(c.bytes), make_thumbnail_png(c.bytes)}) {
                ASSERT_FALSE(png) << c.what << ", attempt " << attempt << ": a thumbnail was made";
                EXPECT_TRUE(png.error().starts_with(DECODE_FAILED)) << c.what << ": " << png.error();
                EXPECT_NE(png.error().find(c.decoder_says), std::string::npos)
                    << c.what << ": " << png.error();
            }
        }
    }
}

// A PNG of signature, IHDR, a small IDAT and IEND: the header claims the size, the data holds almost nothing.
std::string png_claiming(std::uint32_t width, std::uint32_t height, int colour_type) {
    const auto u32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string typed = type + data;
        return u32(static_cast<std::uint32_t>(data.size())) + typed +
               u32(static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
    };
    std::string zeros(64, '\0');
    uLongf packed_size = compressBound(64);
    std::string packed(packed_size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
             reinterpret_cast<const Bytef*>(zeros.data()), 64);
    packed.resize(packed_size);
    return "\x89PNG\r\n\x1a\n" +
           chunk("IHDR", u32(width) + u32(height) + std::string{8, char(colour_type), 0, 0, 0}) +
           chunk("IDAT", packed) + chunk("IEND", "");
}

// A real small JPEG whose frame header is changed to claim another size.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = test::jpeg_bytes(16, 16);
    const std::size_t frame = jpeg.find("\xff\xc0");
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width);
    return jpeg;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(MakeThumbnailPng, RefusesFromTheHeaderAPictureOverTheMemoryLimit) {
    const std::string limit_text = "mer enn grensen på 536870912 byte";
    ASSERT_TRUE(make_thumbnail_png(test::png_bytes(2, 2, 3)));  // libvips started and warm
    const long before = peak_rss_kib();
    const std::size_t tracked_before = vips_tracked_get_mem_highwater();
    const struct {
        const char* what;
        std::string bytes;
        bool over_limit;
    } cases[] = {
        // 16384 × 8193 × 4 bytes is 64 KiB over 512 MiB.
        {"PNG RGBA one row over", png_claiming(16384, 8193, 6), true},
        {"PNG 2 × 10^9 pixels", png_claiming(2000000, 1000, 2), true},
        {"JPEG 65000 × 65000", jpeg_claiming(65000, 65000), true},
        // ImageMagick, which reads BMP, refuses this itself from the header.
        {"BMP 60000 × 60000", test::bmp_bytes(4, 4, 60000, 60000), false},
    };
    for (const auto& c : cases) {
        auto png = make_thumbnail_png(c.bytes);
        ASSERT_FALSE(png) << c.what;
        EXPECT_TRUE(png.error().starts_with(DECODE_FAILED)) << c.what << ": " << png.error();
        EXPECT_EQ(png.error().ends_with(limit_text), c.over_limit) << c.what << ": " << png.error();
    }
    // libvips allocates every pixel buffer through its tracked allocator, so its high-water mark shows
    // exactly whether a picture was decoded. The process's peak is a coarser second look, loose enough for
    // the sanitizers' own overhead.
    EXPECT_LT(vips_tracked_get_mem_highwater() - tracked_before, 64u << 20)
        << "no picture's pixels were allocated";
    EXPECT_LT(peak_rss_kib() - before, 256 * 1024) << "no picture's pixels were touched";

    // 16384 × 8192 × 4 is exactly 512 MiB: let through to the decoder, it fails on its missing pixel data.
    // (Its line buffers, as many as the decoder has threads running, are why it is not watched above.)
    auto at_limit = make_thumbnail_png(png_claiming(16384, 8192, 6));
    ASSERT_FALSE(at_limit);
    EXPECT_TRUE(at_limit.error().starts_with(DECODE_FAILED)) << at_limit.error();
    EXPECT_FALSE(at_limit.error().ends_with(limit_text)) << at_limit.error();
}

}  // namespace
}  // namespace zorv
