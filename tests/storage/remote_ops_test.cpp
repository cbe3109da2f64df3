#include "storage/remote_ops.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "storage/storage_fixture.hpp"

namespace zorv {
namespace {

// The cases of this file: on a real SFTP server, and with the scripted rclone.
using RemoteOpsOnSftp = test::RealStorageTest;
using RemoteOpsWithScriptedRclone = test::FakeStorageTest;
using RemoteOpsAlone = test::StorageTest;

namespace fs = std::filesystem;

const std::string kSyncRefused =
    "«Sync»-mappa kan ikke slettes. Åpne den og slett en PC-mappe inni for å avslutte synk for den maskinen.";

TEST_F(RemoteOpsOnSftp, CreatesFoldersAndWritesTheirRows) {
    ASSERT_TRUE(create_folder("", " \t Ny \u00A0"));
    EXPECT_TRUE(fs::is_directory(stored("Ny")));
    ASSERT_TRUE(create_folder("/docs/", "2024"));
    EXPECT_TRUE(fs::is_directory(stored("docs/2024")));
    // An existing folder is made again without complaint, and the row written again.
    ASSERT_TRUE(create_folder("docs", "2024"));
    EXPECT_EQ(activity(),
              (std::vector<std::string>{"ny mappe|Ny||1", "ny mappe|docs/2024||1", "ny mappe|docs/2024||1"}));
}

TEST_F(RemoteOpsOnSftp, EnsuresThePicturesFolderWithoutARow) {
    ASSERT_TRUE(ensure_pictures_dir());
    test::write_file(stored("Bilder/fjell.png"), "png");
    auto again = ensure_pictures_dir();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(test::read_file(stored("Bilder/fjell.png")), "png");
    EXPECT_TRUE(activity().empty());
}

TEST_F(RemoteOpsOnSftp, RenamesInPlace) {
    test::write_file(stored("docs/a.txt"), "in docs");
    test::write_file(stored("a.txt"), "at the root");
    test::write_file(stored("docs/sub/x.txt"), "in a folder");
    test::write_file(stored("docs/a\\b"), "a backslash is part of the name");

    ASSERT_TRUE(rename_remote("docs/a.txt", "  b.txt "));
    EXPECT_EQ(test::read_file(stored("docs/b.txt")), "in docs");
    EXPECT_FALSE(fs::exists(stored("docs/a.txt")));

    ASSERT_TRUE(rename_remote("a.txt", "b.txt"));
    EXPECT_EQ(test::read_file(stored("b.txt")), "at the root");

    // A folder, named with a trailing separator: renamed within its own folder, not moved into itself.
    ASSERT_TRUE(rename_remote("docs/sub/", "papers"));
    EXPECT_EQ(test::read_file(stored("docs/papers/x.txt")), "in a folder");

    ASSERT_TRUE(rename_remote("docs/a\\b", "c"));
    EXPECT_EQ(test::read_file(stored("docs/c")), "a backslash is part of the name");

    // Names are paths after the storage remote: what looks like its parameters is part of the name.
    auto odd = rename_remote("docs/c", "d:e,pass=f 'g'");
    ASSERT_TRUE(odd) << odd.error();
    EXPECT_EQ(test::read_file(stored("docs/d:e,pass=f 'g'")), "a backslash is part of the name");

    EXPECT_EQ(activity(),
              (std::vector<std::string>{"omdøping|b.txt|a.txt → b.txt|1", "omdøping|b.txt|a.txt → b.txt|1",
                                        "omdøping|papers|sub → papers|1", "omdøping|c|a\\b → c|1",
                                        "omdøping|d:e,pass=f 'g'|c → d:e,pass=f 'g'|1"}));
}

// A rename never lands on a name that is taken (moveto would replace the file or merge the folder into it):
// it is refused before anything moves.
TEST_F(RemoteOpsOnSftp, ARenameOntoATakenNameIsRefused) {
    test::write_file(stored("docs/a.txt"), "a");
    test::write_file(stored("docs/b.txt"), "b");
    test::write_file(stored("docs/album/1.jpg"), "1");
    test::write_file(stored("docs/ferie/2.jpg"), "2");
    test::write_file(stored("docs/kopi.txt"), "a");
    const struct {
        const char* path;
        const char* new_name;
    } cases[] = {
        {"docs/a.txt", "b.txt"},     // a file onto a file
        {"docs/album", "ferie"},     // a folder onto a folder
        {"docs/a.txt", " b.txt "},   // the name as trimmed onto a file
        {"docs/album", "b.txt"},     // a folder onto a file
        {"docs/a.txt", "album"},     // a file onto a folder
        {"docs/kopi.txt", "a.txt"},  // a file onto one just like it, which rclone would take as done
    };
    for (const auto& c : cases) {
        auto renamed = rename_remote(c.path, c.new_name);
        ASSERT_FALSE(renamed) << c.path << " -> " << c.new_name;
        EXPECT_EQ(renamed.error(), "«" + trim_white_space(c.new_name) + "» finnes allerede i denne mappa.");
    }
    EXPECT_EQ(test::read_file(stored("docs/a.txt")), "a");
    EXPECT_EQ(test::read_file(stored("docs/b.txt")), "b");
    EXPECT_EQ(test::read_file(stored("docs/album/1.jpg")), "1");
    EXPECT_EQ(test::read_file(stored("docs/kopi.txt")), "a");
    EXPECT_FALSE(fs::exists(stored("docs/ferie/1.jpg")));
    EXPECT_FALSE(fs::exists(stored("docs/album/a.txt")));
    EXPECT_TRUE(activity().empty());
}

// A rename the server itself refuses fails with rclone's words (none of the progress lines the rename asks
// rclone for, and not the refusal of a taken name), and moves nothing.
TEST_F(RemoteOpsAlone, ARenameTheServerRefusesFailsWithRclonesWords) {
    test::SftpServer server(scratch / "storage", test::SftpServerKind::OpenSsh, {.refuse_renames = true});
    test::store_session_for(server);
    test::write_file(server.root() / "docs/a.txt", "a");
    test::write_file(server.root() / "docs/album/1.jpg", "1");
    for (const auto& [path, new_name] :
         {std::pair{"docs/a.txt", "b.txt"}, std::pair{"docs/album", "ferie"}}) {
        auto renamed = rename_remote(path, new_name);
        ASSERT_FALSE(renamed) << path;
        EXPECT_TRUE(renamed.error().contains("Failed to moveto")) << renamed.error();
        EXPECT_FALSE(renamed.error().contains("INFO")) << renamed.error();
        EXPECT_FALSE(renamed.error().contains("finnes allerede")) << renamed.error();
    }
    EXPECT_EQ(test::read_file(server.root() / "docs/a.txt"), "a");
    EXPECT_EQ(test::read_file(server.root() / "docs/album/1.jpg"), "1");
    EXPECT_TRUE(activity().empty());
}

TEST_F(RemoteOpsOnSftp, DeletesFoldersWithTheirContentAndFiles) {
    test::write_file(stored("docs/old/deep/er/x.txt"), "x");
    test::write_file(stored("docs/a.txt"), "a");
    test::write_file(stored("docs/keep.txt"), "keep");

    ASSERT_TRUE(delete_remote("docs/old", true));
    EXPECT_FALSE(fs::exists(stored("docs/old")));
    ASSERT_TRUE(delete_remote("docs/a.txt", false));
    EXPECT_FALSE(fs::exists(stored("docs/a.txt")));
    EXPECT_TRUE(fs::exists(stored("docs/keep.txt")));
    EXPECT_EQ(activity(), (std::vector<std::string>{"sletting|old|mappe|1", "sletting|a.txt|fil|1"}));

    // A failure writes no row.
    auto missing = delete_remote("docs/gone.txt", false);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    EXPECT_EQ(activity().size(), 2u);
}

TEST_F(RemoteOpsOnSftp, TheTopSyncFolderIsProtectedInEverySpelling) {
    test::write_file(stored("Sync/PC1/prosjekt/a.txt"), "a");
    test::write_file(stored("Sync/PC2/prosjekt/b.txt"), "b");
    test::write_file(stored("docs/Sync/c.txt"), "c");
    for (const char* path : {"Sync", "SYNC", "/sync/", "//sYnC//"}) {
        for (const bool is_dir : {true, false}) {
            auto deleted = delete_remote(path, is_dir);
            ASSERT_FALSE(deleted) << path;
            EXPECT_EQ(deleted.error(), kSyncRefused) << path;
        }
    }
    EXPECT_TRUE(fs::exists(stored("Sync/PC1/prosjekt/a.txt")));

    // Only the top folder: what is inside it, and a folder of that name deeper down, can go.
    ASSERT_TRUE(delete_remote("Sync/PC1", true));
    EXPECT_FALSE(fs::exists(stored("Sync/PC1")));
    EXPECT_TRUE(fs::exists(stored("Sync/PC2/prosjekt/b.txt")));
    ASSERT_TRUE(delete_remote("docs/Sync", true));
    EXPECT_FALSE(fs::exists(stored("docs/Sync")));
    EXPECT_EQ(activity(), (std::vector<std::string>{"sletting|PC1|mappe|1", "sletting|Sync|mappe|1"}));
}

// Bad arguments are refused before the session is looked at and before rclone runs.
TEST_F(RemoteOpsWithScriptedRclone, RefusesBadArgumentsFirst) {
    const std::string bad_folder_name = "Ugyldig mappenavn (kan ikke være tomt eller inneholde skråstrek).";
    const std::string bad_name = "Ugyldig navn (kan ikke være tomt eller inneholde skråstrek).";
    const std::string dot(DOT_SEGMENT_REFUSED);
    const struct {
        const char* what;
        std::function<Result<void>()> run;
        std::string failure;
    } cases[] = {
        {"empty folder name", [] { return create_folder("", ""); }, bad_folder_name},
        {"blank folder name", [] { return create_folder("docs", " \u2003\t "); }, bad_folder_name},
        {"folder name with /", [] { return create_folder("", "a/b"); }, bad_folder_name},
        {"folder name with \\", [] { return create_folder("", "a\\b"); }, bad_folder_name},
        {"folder name ..", [] { return create_folder("docs", " .. "); }, dot},
        {"folder name .", [] { return create_folder("docs", "."); }, dot},
        {"folder path with ..", [] { return create_folder("docs/../..", "x"); }, dot},
        {"empty new name", [] { return rename_remote("docs/a.txt", "  "); }, bad_name},
        {"new name with /", [] { return rename_remote("docs/a.txt", "../b"); }, bad_name},
        {"new name with \\", [] { return rename_remote("docs/a.txt", "x\\b"); }, bad_name},
        {"new name ..", [] { return rename_remote("docs/a.txt", ".."); }, dot},
        {"rename path with ..", [] { return rename_remote("docs/../a.txt", "b"); }, dot},
        {"rename of the root", [] { return rename_remote("", "b"); }, "Kan ikke gi rot-mappa nytt navn"},
        {"rename of /", [] { return rename_remote("//", "b"); }, "Kan ikke gi rot-mappa nytt navn"},
        {"delete of a blank path", [] { return delete_remote(" \n ", true); }, "Tom sti"},
        {"delete of the empty path", [] { return delete_remote("", false); }, "Tom sti"},
        {"delete of /", [] { return delete_remote("/", true); }, "Kan ikke slette rot-mappa"},
        {"delete of Sync/..", [] { return delete_remote("Sync/..", true); }, dot},
        {"delete of ./docs", [] { return delete_remote("./docs", true); }, dot},
        {"delete of sync", [] { return delete_remote("sync", true); }, kSyncRefused},
    };
    logout();
    for (const auto& c : cases) {
        auto done = c.run();
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error(), c.failure) << c.what;
    }
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(activity().empty());

    // Sound arguments reach the session gate; a folder named " sync" is not the protected one.
    auto signed_out = delete_remote(" sync", true);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), NOT_SIGNED_IN);
    test::store_session_with_remote("");
    auto no_storage = create_folder("", "Ny");
    ASSERT_FALSE(no_storage);
    EXPECT_EQ(no_storage.error(), NO_STORAGE);
    EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace zorv
