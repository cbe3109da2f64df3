#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zorv::updater {

// A semantic version: major.minor.patch, optionally "-" pre-release and "+" build parts.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;

    // Equal in every part, build included. Which of two versions is newer is precedence(), not this.
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads a version in the strict form: no "v", no missing parts, no leading zeros in numbers (pre-release
// numbers included), identifiers of [0-9A-Za-z-] and none empty. The failure names the text.
Result<SemVer> parse_semver(std::string_view text);

// Which version is newer: major, minor and patch as numbers; then a version with a pre-release part before
// the same one without; then the pre-release identifiers one by one (numbers as numbers and below words,
// words in ASCII order, a shorter list before a longer one it starts). The build part does not count.
std::strong_ordering precedence(const SemVer& a, const SemVer& b);

std::string to_string(const SemVer& version);

}  // namespace zorv::updater
