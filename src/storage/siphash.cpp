/*
 * Computes SipHash-1-3 over a byte string and writes a 64-bit key as a fixed-width hexadecimal
 * name. SipState carries the four 64-bit words through the hash. siphash13 feeds each whole 8-byte
 * block, read little-endian, through compress. It then feeds one last block holding the leftover
 * bytes and the length, and ends with three rounds.
 */
#include "storage/siphash.hpp"

#include <bit>
#include <cinttypes>
#include <cstdio>

namespace zorv {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    // One add-rotate-xor round over all four words. compress runs it once per block, and
    // finalisation runs it three times: the "1" and "3" of SipHash-1-3.
    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t block) {
        v3 ^= block;
        round();
        v0 ^= block;
    }
};

// Reads `count` bytes (0 to 8) as a little-endian number whatever the host's byte order; bytes not
// read stay zero, so {0x01, 0x02} with count 2 gives 0x0201.
std::uint64_t load_le(const unsigned char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The length rounded down to whole blocks: 13 bytes give 8, so one full block and a last block
    // of 5 bytes.
    const std::size_t whole = bytes.size() - bytes.size() % 8;
    for (std::size_t at = 0; at < whole; at += 8) s.compress(load_le(data + at, 8));
    // The last block holds the remaining bytes and, in its top byte, the length modulo 256.
    s.compress(load_le(data + whole, bytes.size() - whole) |
               (static_cast<std::uint64_t>(bytes.size()) << 56));
    // Marks the start of finalisation, so the final rounds differ from block compression.
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string hex16(std::uint64_t key) {
    // 16 digits plus the terminator; 0xab becomes "00000000000000ab".
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016" PRIx64, key);
    return digits;
}

}  // namespace zorv
