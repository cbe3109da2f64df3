#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Small pictures for the tests, made with libvips in memory in each format the previews decode.
namespace zorv::test {

struct VipsUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsRef = std::unique_ptr<VipsImage, VipsUnref>;

// Runs one libvips operation, given as a callable that takes the output pointer, and owns its result.
template <class Operation>
VipsRef made(Operation operation) {
    VipsImage* out = nullptr;
    if (operation(&out) != 0) throw std::runtime_error(vips_error_buffer());
    return VipsRef(out);
}

// Runs one libvips saver, given as a callable that takes the buffer and length pointers, and copies out
// the bytes.
template <class Saver>
std::string saved(Saver saver) {
    void* buffer = nullptr;
    std::size_t length = 0;
    if (saver(&buffer, &length) != 0) throw std::runtime_error(vips_error_buffer());
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

inline void start_vips() {
    if (VIPS_INIT("zorv-tests") != 0) throw std::runtime_error(vips_error_buffer());
}

// A horizontal gradient with `bands` channels (the last one is alpha when there are 2 or 4), 8 or 16 bits.
inline VipsRef gradient(int width, int height, int bands, int bit_depth = 8) {
    start_vips();
    const double top = bit_depth == 16 ? 65535.0 : 255.0;
    const auto grey = made([&](VipsImage** out) { return vips_grey(out, width, height, nullptr); });
    const auto scaled =
        made([&](VipsImage** out) { return vips_linear1(grey.get(), out, top, 0.0, nullptr); });
    VipsImage* channels[4] = {scaled.get(), scaled.get(), scaled.get(), scaled.get()};
    const auto joined = made([&](VipsImage** out) { return vips_bandjoin(channels, out, bands, nullptr); });
    const VipsBandFormat format = bit_depth == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    const auto cast = made([&](VipsImage** out) { return vips_cast(joined.get(), out, format, nullptr); });
    const VipsInterpretation kind =
        bands <= 2 ? (bit_depth == 16 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                   : (bit_depth == 16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    return made([&](VipsImage** out) { return vips_copy(cast.get(), out, "interpretation", kind, nullptr); });
}

inline std::string png_bytes(int width, int height, int bands, int bit_depth = 8) {
    const auto picture = gradient(width, height, bands, bit_depth);
    return saved([&](void** buffer, std::size_t* length) {
        return vips_pngsave_buffer(picture.get(), buffer, length, "bitdepth", bit_depth, nullptr);
    });
}

inline std::string jpeg_bytes(int width, int height, int bands = 3) {
    const auto picture = gradient(width, height, bands);
    return saved([&](void** buffer, std::size_t* length) {
        return vips_jpegsave_buffer(picture.get(), buffer, length, nullptr);
    });
}

// A four-channel JPEG, as print workflows write them; libvips reads it as CMYK.
inline std::string cmyk_jpeg_bytes(int width, int height) {
    const auto picture = gradient(width, height, 4);
    const auto cmyk = made([&](VipsImage** out) {
        return vips_copy(picture.get(), out, "interpretation", VIPS_INTERPRETATION_CMYK, nullptr);
    });
    return saved([&](void** buffer, std::size_t* length) {
        return vips_jpegsave_buffer(cmyk.get(), buffer, length, nullptr);
    });
}

inline std::string gif_bytes(int width, int height) {
    const auto picture = gradient(width, height, 3);
    return saved([&](void** buffer, std::size_t* length) {
        return vips_gifsave_buffer(picture.get(), buffer, length, nullptr);
    });
}

inline std::string webp_bytes(int width, int height, int bands = 3) {
    const auto picture = gradient(width, height, bands);
    return saved([&](void** buffer, std::size_t* length) {
        return vips_webpsave_buffer(picture.get(), buffer, length, nullptr);
    });
}

// A WebP whose header is sound (an 8 × 6 frame) and whose VP8 data is damaged: it fails only once its
// pixels are decoded. A fuzzing run found it.
inline std::string damaged_webp_bytes() {
    constexpr std::string_view hex =
        "52494646540000005745425056503820480000003003009d012a0800060002003468656e69b7009601fc030803f403dffc0f"
        "4402b5e000fef79c4a4079533ff9eb8e18e2afee4618e2affdf697faf6ffe09bf42bb98068656eda0000";
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    return bytes;
}

inline void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A 24-bit BMP (BITMAPINFOHEADER, bottom-up rows padded to 4 bytes), written by hand. The claimed size,
// when given, lets the header claim a bigger picture than the file holds.
inline std::string bmp_bytes(int width, int height, int claimed_width = 0, int claimed_height = 0) {
    const int row = (width * 3 + 3) / 4 * 4;
    std::string pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels += std::string{char(x * 255 / width), char(40), char(200)};
        pixels.append(static_cast<std::size_t>(row - width * 3), '\0');
    }
    std::string bmp = "BM";
    put_le(bmp, static_cast<std::uint32_t>(54 + pixels.size()), 4);
    put_le(bmp, 0, 4);
    put_le(bmp, 54, 4);
    put_le(bmp, 40, 4);
    put_le(bmp, static_cast<std::uint32_t>(claimed_width ? claimed_width : width), 4);
    put_le(bmp, static_cast<std::uint32_t>(claimed_height ? claimed_height : height), 4);
    put_le(bmp, 1, 2);   // planes
    put_le(bmp, 24, 2);  // bits per pixel
    put_le(bmp, 0, 4);   // no compression
    put_le(bmp, static_cast<std::uint32_t>(pixels.size()), 4);
    put_le(bmp, 2835, 4);
    put_le(bmp, 2835, 4);
    put_le(bmp, 0, 4);
    put_le(bmp, 0, 4);
    return bmp + pixels;
}

}  // namespace zorv::test
