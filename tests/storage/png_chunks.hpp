#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads a PNG file's chunk list, enough for tests to check what an encoder wrote.
namespace zorv::test {

struct PngChunk {
    std::string type;
    std::string data;
    std::uint32_t crc = 0;
};

inline std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The chunks after the signature; empty when the signature is wrong or a chunk runs past the end.
inline std::vector<PngChunk> png_chunks(std::string_view png) {
    std::vector<PngChunk> chunks;
    if (png.substr(0, 8) != "\x89PNG\r\n\x1a\n") return {};
    for (std::size_t at = 8; at < png.size();) {
        if (png.size() - at < 12) return {};
        const std::uint32_t length = read_u32(png, at);
        if (png.size() - at - 12 < length) return {};
        chunks.push_back({std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, length)),
                          read_u32(png, at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

// What IHDR says of the picture.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int interlace = 0;
};

inline PngHeader png_header(std::string_view png) {
    const auto chunks = png_chunks(png);
    if (chunks.empty() || chunks.front().type != "IHDR" || chunks.front().data.size() != 13) return {};
    const std::string& d = chunks.front().data;
    return {read_u32(d, 0), read_u32(d, 4), static_cast<unsigned char>(d[8]),
            static_cast<unsigned char>(d[9]), static_cast<unsigned char>(d[12])};
}

}  // namespace zorv::test
