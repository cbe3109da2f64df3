// The picture module's thumbnails of bytes from the storage: a picture in any format, or anything else. Each
// input is read as the program reads a download, from an open file, and once more from the bytes in memory.
// A thumbnail made is a PNG that fits the box with one side touching it, and the two readings agree: both
// fail, or both make a thumbnail of the same size. (A decoder error lost in libvips' threads made one of them
// a black thumbnail of a picture the other refused.)
#include <fcntl.h>
#include <unistd.h>

#include "core/files.hpp"
#include "fuzz.hpp"
#include "storage/image.hpp"
#include "storage/image_codec.hpp"

namespace {

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The input as a downloaded file, handed to the picture library open, as the thumbnail of a download is made.
zorv::Result<std::string> thumbnail_of_file(const zorv::ImageCodec& codec, std::string_view bytes) {
    static const std::filesystem::path file = zorv::fuzz::own_data_folder() / "download.tmp";
    zorv::fuzz::check(zorv::write_file_bytes(file, bytes).has_value(), "the download is written");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    zorv::fuzz::check(fd >= 0, "the download opens");
    auto png = codec.thumbnail_of_file(fd);
    ::close(fd);
    return png;
}

// The thumbnail's size, after the checks every answer must pass.
std::optional<zorv::PixelSize> checked(const zorv::Result<std::string>& png) {
    using namespace zorv;
    if (!png) {
        fuzz::check(png.error().starts_with(DECODE_FAILED) || png.error().starts_with(ENCODE_FAILED),
                    "a failure says what failed");
        return std::nullopt;
    }
    fuzz::check(png->size() > 24 && sniff_image_format(*png) == ImageFormat::Png, "a thumbnail is a PNG");
    const auto width = big_endian(*png, 16), height = big_endian(*png, 20);
    fuzz::check(width <= THUMB_BOX && height <= THUMB_BOX && (width == THUMB_BOX || height == THUMB_BOX),
                "a thumbnail fits the box");
    return PixelSize{static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    static const ImageCodec* codec = zorv_image_codec();
    const std::string_view bytes = fuzz::text_of(data, size);
    const auto from_file = checked(thumbnail_of_file(*codec, bytes));
    const auto from_bytes = checked(codec->thumbnail_of_bytes(bytes));
    fuzz::check(from_file.has_value() == from_bytes.has_value(),
                "a file and its bytes both fail or both make a thumbnail");
    fuzz::check(from_file == from_bytes, "a file and its bytes make thumbnails of one size");
    return 0;
}
