#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv {

// SipHash-1-3 as published: one compression round per 8-byte block and three finalisation rounds, with
// the 128-bit key given as two little-endian halves. Names cache files from the texts they stand for.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// A key as a file name holds it: exactly 16 lower-case hexadecimal digits, leading zeros kept.
std::string hex16(std::uint64_t key);

}  // namespace zorv
