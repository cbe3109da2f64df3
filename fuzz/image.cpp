// The picture module's thumbnails of bytes from the storage: a picture in any format, or anything else. A
// thumbnail made is a PNG that fits the box with one side touching it.
#include "storage/image.hpp"
#include "fuzz.hpp"
#include "storage/image_codec.hpp"

namespace {

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    static const ImageCodec* codec = zorv_image_codec();
    const auto png = codec->thumbnail_of_bytes(fuzz::text_of(data, size));
    if (!png) {
        fuzz::check(png.error().starts_with(DECODE_FAILED) || png.error().starts_with(ENCODE_FAILED),
                    "a failure says what failed");
        return 0;
    }
    fuzz::check(png->size() > 24 && sniff_image_format(*png) == ImageFormat::Png, "a thumbnail is a PNG");
    const auto width = big_endian(*png, 16), height = big_endian(*png, 20);
    fuzz::check(width <= THUMB_BOX && height <= THUMB_BOX && (width == THUMB_BOX || height == THUMB_BOX),
                "a thumbnail fits the box");
    return 0;
}
