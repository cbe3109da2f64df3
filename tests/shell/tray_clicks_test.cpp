/*
 * Checks DoubleClicks::click, which takes the time of each click and the double-click time and
 * tells whether that click completes a pair. A click that completes a pair does not also begin the
 * next one.
 */
#include "shell/tray_clicks.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zorv::shell {
namespace {

// Click times (ms) against a double-click time of 400 ms, and which clicks complete a double click.
TEST(DoubleClicks, TheSecondClickWithinTheTimeCompletesAPairAndTheNextStartsAnew) {
    // "exactly the double-click time" shows the gap must be shorter than 400. 1400 − 1000 = 400
    // does not complete a pair, while 1150 − 1000 = 150 does.
    const struct {
        const char* what;
        std::vector<std::int64_t> at;
        std::vector<bool> doubles;
    } cases[] = {
        {"one click", {1000}, {false}},
        {"two close together", {1000, 1150}, {false, true}},
        {"two at exactly the double-click time", {1000, 1400}, {false, false}},
        {"two a second apart", {1000, 2000}, {false, false}},
        {"a late click begins the pair it completes next", {1000, 2000, 2100}, {false, false, true}},
        {"three close together: one pair, then a new first click", {1000, 1100, 1200}, {false, true, false}},
        {"four close together: two pairs", {1000, 1100, 1200, 1300}, {false, true, false, true}},
    };
    for (const auto& [what, at, doubles] : cases) {
        // A fresh DoubleClicks for each case, so no click from an earlier case carries over.
        DoubleClicks clicks;
        std::vector<bool> got;
        for (const std::int64_t now : at) got.push_back(clicks.click(now, 400));
        EXPECT_EQ(got, doubles) << what;
    }
}

}  // namespace
}  // namespace zorv::shell
