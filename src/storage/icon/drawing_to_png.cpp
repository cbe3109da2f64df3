// Build step: turns a character drawing into a PNG (8-bit RGBA, IHDR, IDAT and IEND only) and writes it as
// a C++ string literal that the program includes.
//
//   drawing_to_png DRAWING OUTPUT.inc
//
// The drawing: lines "C rrggbb" give the character C an opaque colour, a line "pixels" ends the palette,
// and the rows after it are the picture, one character a pixel, all of one length. '#' starts a comment
// line.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& why) {
    std::cerr << "drawing_to_png: " << why << "\n";
    std::exit(1);
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_chunk(std::string& png, const char* type, const std::string& data) {
    put_u32(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    put_u32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                  static_cast<uInt>(typed.size()))));
}

std::string encode_png(const std::vector<std::string>& rows,
                       const std::map<char, std::array<char, 3>>& colours) {
    const auto width = static_cast<std::uint32_t>(rows.front().size());
    const auto height = static_cast<std::uint32_t>(rows.size());
    std::string raw;
    for (const std::string& row : rows) {
        raw.push_back(0);  // filter: none
        for (char c : row) {
            const auto& rgb = colours.at(c);
            raw.append(rgb.data(), 3).push_back(static_cast<char>(0xff));
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        die("compression failed");
    packed.resize(packed_size);

    std::string header;
    put_u32(header, width);
    put_u32(header, height);
    header += std::string{8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, adaptive filtering, not interlaced

    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) die("usage: drawing_to_png DRAWING OUTPUT.inc");
    std::ifstream drawing(argv[1]);
    if (!drawing) die(std::string("cannot read ") + argv[1]);

    std::map<char, std::array<char, 3>> colours;
    std::vector<std::string> rows;
    bool in_pixels = false;
    for (std::string line; std::getline(drawing, line);) {
        if (line.empty() || line.front() == '#') continue;
        if (!in_pixels) {
            if (line == "pixels") {
                in_pixels = true;
                continue;
            }
            unsigned r, g, b;
            if (line.size() != 8 || line[1] != ' ' ||
                std::sscanf(line.c_str() + 2, "%2x%2x%2x", &r, &g, &b) != 3)
                die("bad palette line: " + line);
            colours[line[0]] = {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
            continue;
        }
        for (char c : line)
            if (!colours.contains(c)) die(std::string("colour not in the palette: ") + c);
        if (!rows.empty() && line.size() != rows.front().size()) die("rows differ in length");
        rows.push_back(line);
    }
    if (rows.empty()) die("no pixels");

    const std::string png = encode_png(rows, colours);
    std::ofstream out(argv[2], std::ios::binary);
    out << "// Made by drawing_to_png; " << png.size() << " bytes.\n";
    for (std::size_t at = 0; at < png.size(); ++at) {
        if (at % 32 == 0) out << (at == 0 ? "\"" : "\"\n\"");
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(png[at]));
        out << escaped;
    }
    out << "\"\n";
    if (!out.flush()) die(std::string("cannot write ") + argv[2]);
}
