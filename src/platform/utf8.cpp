/*
 * Checks and repairs UTF-8 by walking it one sequence at a time. Each lead byte picks a rule: how
 * many continuation bytes follow and which range the second one may take. sequence_at applies that
 * rule and reports either a well-formed length or the span to replace.
 */
#include "platform/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorv::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadRule {
    int continuation_bytes;  // -1 when the byte cannot start a sequence
    unsigned char second_low;
    unsigned char second_high;
};

// These are Unicode's well-formed ranges. E0 and F0 narrow the second byte to refuse overlong
// forms, ED refuses surrogates and F4 stops at U+10FFFF. C0, C1, F5 and above, and lone
// continuation bytes start no sequence.
LeadRule rule_for(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead == 0xE0) return {2, 0xA0, 0xBF};
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return {2, 0x80, 0xBF};
    if (lead == 0xED) return {2, 0x80, 0x9F};
    if (lead == 0xF0) return {3, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
    if (lead == 0xF4) return {3, 0x80, 0x8F};
    return {-1, 0, 0};
}

// Length of the well-formed sequence at `at`, or the negated length of its maximal ill-formed subpart.
std::ptrdiff_t sequence_at(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return 1;
    const LeadRule rule = rule_for(lead);
    if (rule.continuation_bytes < 0) return -1;
    std::size_t end = at + 1;
    for (int k = 0; k < rule.continuation_bytes; ++k, ++end) {
        // For E1 80 at the end of the input, the second byte passes and the third is missing, so
        // this returns -2 and both bytes become one replacement.
        if (end >= bytes.size()) return -static_cast<std::ptrdiff_t>(end - at);
        const auto byte = static_cast<unsigned char>(bytes[end]);
        const unsigned char low = k == 0 ? rule.second_low : 0x80;
        const unsigned char high = k == 0 ? rule.second_high : 0xBF;
        // For E0 80 the second byte is below A0, so -1 replaces only the lead byte; the 80 then
        // fails on its own and gives a second replacement.
        if (byte < low || byte > high) return -static_cast<std::ptrdiff_t>(end - at);
    }
    return static_cast<std::ptrdiff_t>(end - at);
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII, the most of every text here, eight bytes at a time.
        if (std::uint64_t word; i + 8 <= bytes.size()) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            // memcpy reads the eight bytes with no alignment demand; when all eight high bits are
            // clear, every byte is ASCII.
            if ((word & 0x8080808080808080) == 0) {
                i += 8;
                continue;
            }
        }
        const std::ptrdiff_t length = sequence_at(bytes, i);
        if (length < 0) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::ptrdiff_t length = sequence_at(bytes, i);
        if (length > 0) {
            text.append(bytes.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            text.append(kReplacement);
            i += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

}  // namespace zorv::platform
