#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

// The picture library's side of the thumbnails. libvips brings about a hundred shared libraries with it,
// which would load at every start of every program, zorv-invoke's included, though most runs show no picture.
// So the code that calls libvips is a module of its own, IMAGE_CODEC_MODULE beside the executable, loaded
// when the first thumbnail is made (storage/image.hpp is the way in).
namespace zorv {

inline constexpr const char* IMAGE_CODEC_MODULE = "zorv-image-codec.so";
inline constexpr const char* IMAGE_CODEC_ENTRY = "zorv_image_codec";

// What the module offers; each is make_thumbnail_png's work (storage/image.hpp), its failures worded alike.
struct ImageCodec {
    Result<std::string> (*thumbnail_of_bytes)(std::string_view bytes);
    // The picture in an open file, read from its start by the picture library itself.
    Result<std::string> (*thumbnail_of_file)(int fd);
};

}  // namespace zorv

// The module's one symbol: IMAGE_CODEC_ENTRY.
extern "C" const zorv::ImageCodec* zorv_image_codec();
