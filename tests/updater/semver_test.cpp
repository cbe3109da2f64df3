/*
 * Tests parse_semver on strict semantic version text, requiring that to_string gives back exactly
 * the text read and that a refusal quotes the text, and precedence against the ordering rules of
 * semantic versioning, with each pair compared in both directions.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zorv::updater {
namespace {

TEST(ParseSemver, ReadsStrictSemanticVersions) {
    struct Case {
        std::string_view text;
        std::optional<SemVer> version;
    };
    // Cases: exactly three numeric parts, no leading zero in a number or in a numeric pre-release
    // identifier, no empty identifier, only letters, digits and hyphens in identifiers, no prefix
    // or blank; a major part of twenty nines does not fit in 64 bits and is refused.
    for (const auto& c : std::initializer_list<Case>{
             {"0.1.2", SemVer{0, 1, 2, "", ""}},
             {"10.20.30", SemVer{10, 20, 30, "", ""}},
             {"1.0.0-alpha.1", SemVer{1, 0, 0, "alpha.1", ""}},
             {"1.0.0+build.7", SemVer{1, 0, 0, "", "build.7"}},
             {"1.0.0-rc-1+x.y", SemVer{1, 0, 0, "rc-1", "x.y"}},
             {"1.0.0-0.3.7", SemVer{1, 0, 0, "0.3.7", ""}},
             {"1.0.0+001", SemVer{1, 0, 0, "", "001"}},  // build identifiers may start with 0
             {"1.0", std::nullopt},
             {"1.0.0.0", std::nullopt},
             {"01.0.0", std::nullopt},
             {"1.0.0-01", std::nullopt},  // a numeric pre-release identifier has no leading zero
             {"1.0.0-", std::nullopt},
             {"1.0.0-a..b", std::nullopt},
             {"1.0.0+", std::nullopt},
             {"1.0.0-a_b", std::nullopt},
             {"v1.0.0", std::nullopt},
             {"1.0.x", std::nullopt},
             {"", std::nullopt},
             {" 1.0.0", std::nullopt},
             {"1.0.-1", std::nullopt},
             {"99999999999999999999.0.0", std::nullopt},
         }) {
        const auto parsed = parse_semver(c.text);
        EXPECT_EQ(parsed.has_value(), c.version.has_value()) << c.text;
        if (parsed && c.version) {
            EXPECT_EQ(*parsed, *c.version) << c.text;
            // Each accepted text must come back unchanged from to_string, build metadata included.
            EXPECT_EQ(to_string(*parsed), c.text);
        }
        if (!parsed) {
            EXPECT_EQ(parsed.error(), "invalid version: " + std::string(c.text));
        }
    }
}

TEST(SemverPrecedence, OrdersAsSemverOrgDefines) {
    const auto order = [](std::string_view a, std::string_view b) {
        return precedence(parse_semver(a).value(), parse_semver(b).value());
    };
    constexpr auto less = std::strong_ordering::less;
    constexpr auto equal = std::strong_ordering::equal;
    constexpr auto greater = std::strong_ordering::greater;
    struct Case {
        std::string_view offered;
        std::string_view running;
        std::strong_ordering want;
    };
    // Build metadata is ignored (both "+build" cases are equal), a pre-release ranks below its
    // release, identifiers compare numerically when digits and in ASCII order otherwise, and
    // 18446744073709551615, the largest 64-bit value, is still accepted as a major part.
    for (const auto& c : std::initializer_list<Case>{
             {"0.1.3", "0.1.2", greater},
             {"0.2.0", "0.1.2", greater},
             {"0.1.2", "0.1.2", equal},
             {"0.1.1", "0.1.2", less},
             {"0.1.3-rc.1", "0.1.2", greater},
             {"0.1.2-rc.1", "0.1.2", less},
             {"1.0.0", "0.99.99", greater},
             {"0.10.0", "0.9.0", greater},  // numbers, not text
             {"1.0.0-alpha", "1.0.0-alpha.1", less},
             {"1.0.0-alpha.1", "1.0.0-alpha.beta", less},
             {"1.0.0-alpha.beta", "1.0.0-beta", less},
             {"1.0.0-beta", "1.0.0-beta.2", less},
             {"1.0.0-beta.2", "1.0.0-beta.11", less},
             {"1.0.0-beta.11", "1.0.0-rc.1", less},
             {"1.0.0-rc.1", "1.0.0", less},
             {"1.0.0-RC.1", "1.0.0-rc.1", less},  // ASCII order
             {"0.1.3+build.9", "0.1.3+build.1", equal},
             {"0.1.2+build.1", "0.1.2", equal},
             {"18446744073709551615.0.0", "18446744073709551614.0.0", greater},
             {"1.0.0-18446744073709551616", "1.0.0-9", greater},  // longer than 64 bits still a number
         }) {
        EXPECT_EQ(order(c.offered, c.running), c.want) << c.offered << " vs " << c.running;
        // 0 <=> c.want turns less into greater and greater into less and leaves equal, so swapping
        // the operands must reverse the order.
        EXPECT_EQ(order(c.running, c.offered), 0 <=> c.want) << c.running << " vs " << c.offered;
    }
}

}  // namespace
}  // namespace zorv::updater
