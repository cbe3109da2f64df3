#pragma once

#include <string>
#include <string_view>

namespace zorv {

// The text without Unicode white space (the White_Space property) at either end.
std::string trim_white_space(std::string_view text);

// The text without Unicode white space at its end; white space at its start stays.
std::string trim_trailing_white_space(std::string_view text);

// The full Unicode lower-case mapping of the text (root locale, so "Σ" at a word's end becomes "ς").
std::string to_lower_full(std::string_view text);

// A to Z as a to z; every other byte, each byte of a multi-byte UTF-8 sequence included, stays as it is.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace zorv
