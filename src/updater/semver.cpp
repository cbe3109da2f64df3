/*
 * Parses, orders and prints semantic versions. parse_semver splits the text at the first "+" into
 * the build part, then the rest at its first "-" into the pre-release part, then reads exactly
 * three dot-separated numbers. precedence compares the three numbers, then the pre-release
 * identifiers pair by pair through compare_identifier. That function orders digit strings by
 * length and then by text, so numbers of any length compare without conversion. to_string rebuilds
 * the text from the parts.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>

namespace zorv::updater {
namespace {

bool all_digits(std::string_view text) {
    // Empty text counts as not digits, so an empty part never passes as a number.
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric identifier: digits only, no leading zero unless it is "0", within 64 bits.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
    // "0" is accepted, while "01" and "" are refused.
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    // Values above 18446744073709551615 give an out-of-range error from from_chars and are
    // refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; in a pre-release part a numeric one has no leading
// zero (and may be longer than any integer type).
bool valid_identifiers(std::string_view text, bool pre_release) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        // When there is no dot, dot minus start is huge, and substr clamps it to the rest of the
        // text.
        const std::string_view identifier = text.substr(start, dot - start);
        if (identifier.empty()) return false;
        const bool allowed = std::ranges::all_of(identifier, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        });
        if (!allowed) return false;
        // Build identifiers such as "001" are allowed. In a pre-release, "01" is refused, while
        // "0a" passes because it is not all digits.
        if (pre_release && all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0')
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_number = all_digits(a);
    const bool b_number = all_digits(b);
    if (a_number && b_number) {
        // Without leading zeros, the longer number is the larger, and equal lengths compare as text.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A number ranks below a word: "1" < "alpha".
    if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    const auto invalid = [whole = std::string(text)] { return fail("invalid version: " + whole); };
    SemVer version;
    // Everything after the first "+" is the build part. A second "+" lands in it and fails
    // validation.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = text.substr(plus + 1);
        if (!valid_identifiers(version.build, false)) return invalid();
        text = text.substr(0, plus);
    }
    // The dash is searched only before the "+". For example, "1.2.3-rc.1+b-5" gives build "b-5",
    // pre-release "rc.1" and core "1.2.3".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = text.substr(dash + 1);
        if (!valid_identifiers(version.pre, true)) return invalid();
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return invalid();
        const auto number = numeric_part(text.substr(0, dot));
        if (!number) return invalid();
        *parts[i] = *number;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
    // The tuples compare lexicographically: major first, then minor, then patch.
    if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        order != 0)
        return order;
    // If both are empty the versions are equal. If only `a` is empty, true <=> false gives
    // greater, so 1.0.0 > 1.0.0-rc.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    std::string_view left = a.pre;
    std::string_view right = b.pre;
    while (true) {
        const auto left_dot = left.find('.');
        const auto right_dot = right.find('.');
        if (const auto order = compare_identifier(left.substr(0, left_dot), right.substr(0, right_dot));
            order != 0)
            return order;
        const bool left_more = left_dot != std::string_view::npos;
        const bool right_more = right_dot != std::string_view::npos;
        // When one list ends, the longer one is greater, so "rc" < "rc.1". When both end together,
        // the versions are equal.
        if (!left_more || !right_more) return left_more <=> right_more;
        left = left.substr(left_dot + 1);
        right = right.substr(right_dot + 1);
    }
}

std::string to_string(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre.empty()) text += "-" + version.pre;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

}  // namespace zorv::updater
