/*
 * Checks the permission table that decides which shell commands a window's page may call. table()
 * builds window_permissions once; check_from asks it for a caller whose two labels are both the
 * window name, from the local origin unless a test says otherwise. The tests pin the table's size,
 * the commands both pages rely on, the exact refusal text, the address schemes the opener accepts
 * and how glob_match treats its star.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

namespace zorv::config {
namespace {

const PermissionTable& table() {
    static const PermissionTable permissions = window_permissions();
    return permissions;
}

// Result<void> converts to true only when the command is allowed, which the tests rely on with
// EXPECT_TRUE and EXPECT_FALSE.
Result<void> check_from(std::string_view window, std::string_view key, Origin origin = Origin::Local) {
    return table().check(key, Caller{window, window, origin});
}

TEST(WindowPermissions, GrantExactly111ShellCommands) {
    EXPECT_EQ(table().size(), 111u);
}

// Every shell command the two pages call, and the two behind the title bar's drag region.
constexpr std::string_view kUsedByThePages[] = {
    "plugin:window|minimize",
    "plugin:window|toggle_maximize",
    "plugin:window|close",
    "plugin:window|show",
    "plugin:window|hide",
    "plugin:window|set_focus",
    "plugin:window|get_all_windows",
    "plugin:window|start_dragging",
    "plugin:window|internal_toggle_maximize",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:dialog|message",
    "plugin:drag|start_drag",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
    "plugin:process|restart",
    "plugin:process|exit",
    "plugin:opener|open_url",
};

// All 22 listed commands must pass for both labels, so a page never meets a command its sibling
// window may call but it may not.
TEST(WindowPermissions, GiveBothWindowsTheSameCommands) {
    for (const std::string_view key : kUsedByThePages) {
        EXPECT_TRUE(check_from("main", key)) << key;
        EXPECT_TRUE(check_from("settings", key)) << key;
    }
}

TEST(WindowPermissions, RefuseCommandsOutsideTheTableWithTheKeyInTheText) {
    for (const std::string_view window : {"main", "settings"}) {
        for (const std::string_view key :
             {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|destroy",
              "plugin:fs|read_file", "plugin:window|Close", "plugin:window|close ", "plugin:event|"}) {
            // Keys match exactly: a different case, a trailing space or an empty command name
            // after the "|" is refused like an unknown command, with the key quoted back in the
            // text.
            const auto verdict = check_from(window, key);
            ASSERT_FALSE(verdict) << key;
            EXPECT_EQ(verdict.error(), "Command " + std::string(key) + " not allowed by ACL");
        }
    }
}

TEST(WindowPermissions, GrantNothingOfTheChildProgramFamily) {
    for (const std::string_view key :
         {"plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|stdin_write", "plugin:shell|kill",
          "plugin:shell|open"}) {
        EXPECT_FALSE(check_from("main", key)) << key;
        EXPECT_FALSE(check_from("settings", key)) << key;
    }
}

TEST(WindowPermissions, GrantNothingToOtherWindowsOrToPagesFromElsewhere) {
    // Window labels are matched case-sensitively, and a listed window asking from a remote origin
    // is refused as well.
    EXPECT_EQ(check_from("Main", "plugin:window|close").error(),
              "Command plugin:window|close not allowed by ACL");
    EXPECT_FALSE(check_from("", "plugin:window|close"));
    EXPECT_FALSE(check_from("popup", "plugin:event|emit"));
    EXPECT_FALSE(check_from("main", "plugin:window|close", Origin::Remote));
    EXPECT_FALSE(check_from("settings", "plugin:event|emit", Origin::Remote));
}

TEST(WindowPermissions, OpenerOpensOnlyTheFourKindsOfAddress) {
    for (const std::string_view url : {"https://zorv.no/hjelp", "http://localhost:1420/",
                                       "mailto:hei@zorv.no", "tel:+4712345678", "https://"}) {
        EXPECT_TRUE(table().opener_allows(url)) << url;
    }
    for (const std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "zorv://localhost/",
                                       "ftp://zorv.no", " https://zorv.no", "smb://nas/share", ""}) {
        EXPECT_FALSE(table().opener_allows(url)) << url;
    }
}

TEST(GlobMatch, StarStandsForAnyRun) {
    struct Case {
        std::string_view pattern, text;
        bool matches;
    };
    // The pattern must cover the whole text; a star matches any run including the empty one,
    // adjacent stars act as one, and "*ab" on "aab" and "*a*a" on "aaa" need the star to give back
    // characters after a first partial match fails.
    for (const auto& c : std::initializer_list<Case>{
             {"*", "", true},
             {"*", "abc", true},
             {"a*", "a", true},
             {"a*", "ba", false},
             {"*c", "abc", true},
             {"*c", "abcd", false},
             {"a*c*e", "abcde", true},
             {"a*c*e", "ace", true},
             {"a*c*e", "acd", false},
             {"abc", "abc", true},
             {"abc", "abd", false},
             {"", "", true},
             {"", "a", false},
             {"a**b", "ab", true},
             {"*a*a", "aaa", true},
             {"*ab", "aab", true},
         }) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
}

}  // namespace
}  // namespace zorv::config
