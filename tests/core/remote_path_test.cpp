#include "core/remote_path.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(RemotePath, TrimJoinAndLastSegment) {
    const struct {
        const char* path;
        const char* trimmed;
        const char* last;
    } cases[] = {
        {"", "", "(rot)"},
        {"\\", "", "(rot)"},
        {"/\\/", "", "(rot)"},
        {"/Bilder/2024/", "Bilder/2024", "2024"},
        {"a//b", "a//b", "b"},
        {" docs/a.txt ", " docs/a.txt ", "a.txt "},
        {"docs/a\\b", "docs/a\\b", "b"},
        {"rapport.pdf", "rapport.pdf", "rapport.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_separators(c.path), c.trimmed) << c.path;
        EXPECT_EQ(last_segment_or_root(c.path), c.last) << c.path;
    }
    EXPECT_EQ(join_remote_path("", "a"), "a");
    EXPECT_EQ(join_remote_path("docs", "a"), "docs/a");
    EXPECT_EQ(join_remote_path("docs/", " a"), "docs// a") << "neither part is changed";
}

TEST(RemotePath, DotSegmentsAreFound) {
    const struct {
        const char* path;
        bool dotted;
    } cases[] = {
        {"", false},        {"a/b", false},     {"..", true},         {".", true},
        {"a/../b", true},   {"a\\..\\b", true}, {"Sync/PC/..", true}, {"...", false},
        {".hidden", false}, {"a./b", false},    {"/./", true},        {"a..b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_dot_segment(c.path), c.dotted) << c.path;
}

}  // namespace
}  // namespace zorv
