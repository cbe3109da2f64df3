#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

// What every fuzz target shares: its input as text, the check of a property, and a data folder of its own.
namespace zorv::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A property the reader must keep. When it does not, the input that broke it is a finding: the run stops
// there, and libFuzzer keeps the input.
inline void check(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

// The first byte of the input picks one of `count` readers; the rest is that reader's input.
inline std::size_t pick(std::string_view& input, std::size_t count) {
    if (input.empty()) return 0;
    const auto choice = static_cast<unsigned char>(input.front()) % count;
    input.remove_prefix(1);
    return choice;
}

// A data folder for this process alone, the program's own folder under it (APPDATA names it), removed when
// the run ends: the readers of the program's files read what the input wrote where the program keeps it.
std::filesystem::path own_data_folder();

}  // namespace zorv::fuzz
