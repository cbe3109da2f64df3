#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "platform/utf8.hpp"

namespace zorv {
namespace {

// The code point starting at `at`, and where the next one starts. Ill-formed bytes read as U+FFFD.
UChar32 next_code_point(std::string_view text, int32_t& at) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
    return c < 0 ? 0xFFFD : c;
}

// Where the white space at the end of text[begin, …) starts.
int32_t white_space_tail(std::string_view text, int32_t begin) {
    int32_t end = static_cast<int32_t>(text.size());
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return end;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    const auto size = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < size) {
        int32_t next = begin;
        if (!u_isUWhiteSpace(next_code_point(text, next))) break;
        begin = next;
    }
    const int32_t end = white_space_tail(text, begin);
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string trim_trailing_white_space(std::string_view text) {
    return std::string(text.substr(0, static_cast<std::size_t>(white_space_tail(text, 0))));
}

std::string to_lower_full(std::string_view text) {
    // ASCII text needs no round trip through UTF-16: its full lower-case mapping is A-Z to a-z and nothing
    // else. Most file names are ASCII, and a large folder's listing lower-cases every name to sort it.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lowered(text);
        std::ranges::transform(lowered, lowered.begin(), ascii_lower);
        return lowered;
    }
    // Well-formed UTF-8 is lower-cased as it stands; ill-formed parts are replaced by U+FFFD on the way
    // through UTF-16 below.
    if (platform::valid_utf8(text)) {
        std::string lowered;
        lowered.reserve(text.size());
        icu::StringByteSink<std::string> sink(&lowered);
        UErrorCode status = U_ZERO_ERROR;
        icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                                  sink, nullptr, status);
        if (U_SUCCESS(status)) return lowered;
    }

    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &wide_length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                         nullptr, &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> wide(static_cast<std::size_t>(wide_length) + 1);
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);

    // Lower-casing can lengthen a text (İ becomes i + combining dot): ask for the size first.
    status = U_ZERO_ERROR;
    const int32_t lower_length = u_strToLower(nullptr, 0, wide.data(), wide_length, "", &status);
    std::vector<UChar> lower(static_cast<std::size_t>(lower_length) + 1);
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_length, "", &status);
    if (U_FAILURE(status)) return std::string(text);

    int32_t utf8_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &utf8_length, lower.data(), lower_length, &status);
    std::string result(static_cast<std::size_t>(utf8_length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), utf8_length, &utf8_length, lower.data(), lower_length, &status);
    if (U_FAILURE(status)) return std::string(text);
    return result;
}

}  // namespace zorv
