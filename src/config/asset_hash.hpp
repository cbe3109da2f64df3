#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

// The perfect hash of the embedded page assets: one seed that sends every key of a table to a slot of its
// own, so a lookup hashes once and compares one key. The build step searches the seed; the program only
// evaluates it. Kept in one header so both use the same function.
namespace zorv::config {

// FNV-1a over the key, started from the seed and finished with a 64-bit mixer.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

inline constexpr std::int16_t kNoAsset = -1;

struct PerfectHash {
    std::uint64_t seed = 0;
    std::vector<std::int16_t> slots;  // entry index per slot, or kNoAsset
};

// Finds the first seed under which the keys (distinct) land in distinct slots; the slot count is the
// smallest power of two of at least twice the key count, doubled whenever ten thousand seeds do not do
// (a sparser table costs two bytes a slot; a longer search costs build time).
inline PerfectHash find_perfect_hash(std::span<const std::string_view> keys) {
    if (keys.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
        throw std::length_error("too many assets for one table");
    }
    std::size_t slot_count = 1;
    while (slot_count < 2 * keys.size()) slot_count *= 2;
    for (;; slot_count *= 2) {
        PerfectHash hash;
        for (std::uint64_t seed = 0; seed < 10'000; ++seed) {
            hash.slots.assign(slot_count, kNoAsset);
            bool collided = false;
            for (std::size_t i = 0; i < keys.size() && !collided; ++i) {
                auto& slot = hash.slots[asset_key_hash(keys[i], seed) % slot_count];
                collided = slot != kNoAsset;
                slot = static_cast<std::int16_t>(i);
            }
            if (!collided) {
                hash.seed = seed;
                return hash;
            }
        }
    }
}

}  // namespace zorv::config
