/*
 * Tests RemotePath parsing, joining and dot-segment refusal, together with the string helpers
 * last_segment_or_root and join_remote_path.
 */
#include "core/remote_path.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(RemotePath, ParsesWithoutEndSeparatorsAndSplitsItsLastSegment) {
    // Each case gives the input, then its parsed text, parent text, name and last_segment_or_root
    // result. Leading and trailing "/" are stripped, while a doubled inner "/" and surrounding
    // spaces stay. The parent is everything before the last "/" and the name everything after it.
    // The root's last segment is the fixed word "(rot)".
    const struct {
        const char* path;
        const char* text;
        const char* parent;
        const char* name;
        const char* last;
    } cases[] = {
        {"", "", "", "", "(rot)"},
        // Only "/" separates: a "\" is part of a name, also at the ends.
        {"\\", "\\", "", "\\", "\\"},
        {"/\\/", "\\", "", "\\", "\\"},
        {"//", "", "", "", "(rot)"},
        {"/Bilder/2024/", "Bilder/2024", "Bilder", "2024", "2024"},
        {"a//b", "a//b", "a", "b", "b"},
        {" docs/a.txt ", " docs/a.txt ", " docs", "a.txt ", "a.txt "},
        {"docs/a\\b", "docs/a\\b", "docs", "a\\b", "a\\b"},
        {"Photos/\\", "Photos/\\", "Photos", "\\", "\\"},
        {"rapport.pdf", "rapport.pdf", "", "rapport.pdf", "rapport.pdf"},
    };
    for (const auto& c : cases) {
        auto path = RemotePath::parse(c.path);
        ASSERT_TRUE(path) << c.path;
        EXPECT_EQ(path->text(), c.text) << c.path;
        EXPECT_EQ(path->is_root(), std::string_view(c.text).empty()) << c.path;
        EXPECT_EQ(path->parent().text(), c.parent) << c.path;
        EXPECT_EQ(path->name(), c.name) << c.path;
        EXPECT_EQ(last_segment_or_root(c.path), c.last) << c.path;
    }
    EXPECT_EQ(RemotePath::root().text(), "");
}

TEST(RemotePath, JoinsANameToAFolder) {
    EXPECT_EQ(RemotePath::root().join("a")->text(), "a");
    EXPECT_EQ(RemotePath::parse("docs/")->join("a")->text(), "docs/a");
    EXPECT_EQ(RemotePath::parse("docs")->join(" a")->text(), "docs/ a") << "the name is not trimmed";
    // Joining ".." fails with the same error parse gives for a dot segment.
    EXPECT_EQ(RemotePath::parse("docs")->join(".."), fail(std::string(DOT_SEGMENT_REFUSED)));
    EXPECT_EQ(join_remote_path("", "a"), "a");
    // The string helper adds a "/" only when the folder is non-empty and strips nothing from
    // either part.
    EXPECT_EQ(join_remote_path("docs/", " a"), "docs// a") << "neither part is changed";
}

TEST(RemotePath, RefusesDotSegments) {
    const struct {
        const char* path;
        bool dotted;
    } cases[] = {
        {"", false},        {"a/b", false},     {"..", true},         {".", true},
        {"a/../b", true},   {"a\\..\\b", true}, {"Sync/PC/..", true}, {"...", false},
        {".hidden", false}, {"a./b", false},    {"/./", true},        {"a..b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_dot_segment(c.path), c.dotted) << c.path;
        auto parsed = RemotePath::parse(c.path);
        if (c.dotted) {
            EXPECT_EQ(parsed, fail(std::string(DOT_SEGMENT_REFUSED))) << c.path;
        } else {
            EXPECT_TRUE(parsed) << c.path;
        }
    }
}

}  // namespace
}  // namespace zorv
