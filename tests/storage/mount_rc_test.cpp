#include "storage/mount_rc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace zorv {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The remote control is rclone's, and its counts are read as they come: a sum past either end of the range
// stays at that end instead of wrapping round to a count of the other sign.
TEST(PendingUploads, CountsTheQueueOfTheFileCacheAndSaturates) {
    struct Case {
        std::string_view answer;
        std::optional<std::int64_t> count;
    };
    for (
        const Case& c : std::initializer_list<Case>{
            {R"({"diskCache":{"uploadsQueued":3,"uploadsInProgress":2}})", 5},
            {R"({"diskCache":{"uploadsInProgress":1}})", 1},
            {R"({"diskCache":{"uploadsQueued":"3","uploadsInProgress":1.5}})", 0},
            {R"({"diskCache":null})", 0},
            {R"({"fs":"x"})", 0},
            {R"({"diskCache":{"uploadsQueued":9223372036854775807,"uploadsInProgress":1}})", kMax},
            {R"({"diskCache":{"uploadsQueued":9223372036854775807,"uploadsInProgress":9223372036854775807}})",
             kMax},
            {R"({"diskCache":{"uploadsQueued":-9223372036854775808,"uploadsInProgress":-1}})", kMin},
            {"[]", std::nullopt},
            {"", std::nullopt},
        }) {
        const auto count = pending_uploads_in(c.answer);
        EXPECT_EQ(count ? std::optional(*count) : std::nullopt, c.count) << c.answer;
    }
}

}  // namespace
}  // namespace zorv
