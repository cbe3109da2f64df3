#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

// Decoding, scaling and PNG encoding of pictures for the thumbnail grid, on libvips, which is loaded when the
// first thumbnail is made (storage/image_codec.hpp).
namespace zorv {

// The thumbnail box: a thumbnail fits in THUMB_BOX × THUMB_BOX pixels with one side exactly that long.
inline constexpr int THUMB_BOX = 400;

// The most memory one decoded picture may take (width × height × channels × bytes per channel). Checked
// from the header alone, so a small file that claims a huge picture is refused before any pixel is decoded.
inline constexpr std::uint64_t DECODE_LIMIT_BYTES = 512ull * 1024 * 1024;

inline constexpr std::string_view DECODE_FAILED = "Kunne ikke tolke bildet: ";
inline constexpr std::string_view ENCODE_FAILED = "Kunne ikke lage thumbnail: ";

enum class ImageFormat { Png, Jpeg, Gif, Webp, Bmp };

// The format told by the content's first bytes; the file's name never counts.
inline std::optional<ImageFormat> sniff_image_format(std::string_view bytes) {
    const auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (starts("\xff\xd8\xff")) return ImageFormat::Jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::Gif;
    if (starts("RIFF") && starts("WEBP", 8)) return ImageFormat::Webp;
    if (starts("BM")) return ImageFormat::Bmp;
    return std::nullopt;
}

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The size of a picture scaled to fit the box: both sides times min(box / width, box / height), each
// rounded half away from zero and at least 1. Small pictures grow until one side reaches the box.
inline PixelSize fit_image_size(PixelSize picture, int box = THUMB_BOX) {
    const double ratio =
        std::min(static_cast<double>(box) / picture.width, static_cast<double>(box) / picture.height);
    // std::round rounds halves away from zero.
    const auto side = [&](int length) { return std::max(1, static_cast<int>(std::round(length * ratio))); };
    return {side(picture.width), side(picture.height)};
}

// Decodes the picture, scales it into the thumbnail box and encodes it as PNG with the decoded colour type
// (grey, grey + alpha, RGB or RGBA) and bit depth (8 or 16). A failure is the whole user-facing text:
// DECODE_FAILED or ENCODE_FAILED followed by the picture library's own text (or why it could not be loaded).
Result<std::string> make_thumbnail_png(std::string_view bytes);

// The same for the picture in an open file, which the picture library reads itself from the file's start: a
// large picture is never copied into memory first. The file stays open.
Result<std::string> make_thumbnail_png_of_file(int fd);

}  // namespace zorv
