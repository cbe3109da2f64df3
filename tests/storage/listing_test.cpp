/*
 * Tests the listing of a remote folder: strict parsing of rclone's lsjson output, turning items
 * into entries with full paths, folder-first sorting, and list_remote end to end. Three fixtures
 * are used: a real SFTP server, a scripted rclone that answers with a set output, error text and
 * exit code and records each argument list, and one with neither. The end-to-end cases show
 * list_remote normalising slashes, refusing dot segments before rclone runs, making one lsjson
 * call, failing the whole listing on any fault, hiding and tidying this data folder's own upload
 * leftovers, and sorting. Failures come back as one text each, checked exactly or by prefix.
 */
#include "storage/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/json.hpp"
#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/text.hpp"
#include "storage/replace.hpp"
#include "storage/storage_fixture.hpp"

namespace zorv {
namespace {

// The cases of this file: on a real SFTP server, with the scripted rclone, and with neither.
using ListingOnSftp = test::RealStorageTest;
using ListingWithScriptedRclone = test::FakeStorageTest;
using ListingAlone = test::StorageTest;

// Builds one lsjson object carrying the four keys the parser reads: Size is -1 for a folder and 3
// for a file, and ModTime is fixed. The name is inserted without JSON escaping, so callers pass
// plain names.
std::string item(const std::string& name, bool is_dir = false) {
    return R"({"Path":")" + name + R"(","Name":")" + name + R"(","Size":)" + (is_dir ? "-1" : "3") +
           R"(,"MimeType":"text/plain","ModTime":"2024-05-01T10:00:00Z","IsDir":)" +
           (is_dir ? "true" : "false") + "}";
}

// Entry names in order, for comparing sort results.
std::vector<std::string> names(const std::vector<RemoteEntry>& entries) {
    std::vector<std::string> all;
    for (const RemoteEntry& entry : entries) all.push_back(entry.name);
    return all;
}

TEST(LsJsonReading, ReadsTheFourKeysAndSkipsEveryOther) {
    // Unread keys are skipped whatever their value, nested objects and arrays included; even a
    // repeated Path with an array value is accepted because Path is not read. Blanks around the
    // array are allowed, a negative Size is kept as it is, INT64_MAX is accepted, and an empty
    // Name or ModTime is taken as given.
    auto items = parse_lsjson(
        " \t\r\n[{\"Hashes\":{\"md5\":null,\"x\":[1,{}]},\"Name\":\"a b.txt\",\"Size\":-7,\"IsDir\":false,"
        "\"Tier\":null,\"ModTime\":\"2024-05-01T10:00:00.123+02:00\",\"Path\":\"x\",\"Path\":[]},"
        "{\"ModTime\":\"\",\"IsDir\":true,\"Size\":9223372036854775807,\"Name\":\"\"}]\n");
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].Name, "a b.txt");
    EXPECT_EQ((*items)[0].Size, -7);
    EXPECT_FALSE((*items)[0].IsDir);
    EXPECT_EQ((*items)[0].ModTime, "2024-05-01T10:00:00.123+02:00");
    EXPECT_EQ((*items)[1].Size, INT64_MAX);
    EXPECT_TRUE((*items)[1].IsDir);

    // An empty array is a valid, empty listing, not an error.
    auto empty = parse_lsjson("[]");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
}

// Any of these anywhere fails the whole listing: no partial list is ever answered.
TEST(LsJsonReading, EveryFaultFailsTheWholeListing) {
    // Several faults follow a valid element, so a fault after good items still fails the whole
    // listing. tail completes a faulty object after its Name and Size.
    const std::string good = item("good");
    const std::string tail = R"("IsDir":false,"ModTime":"t"})";
    const struct {
        const char* fault;
        std::string output;
    } cases[] = {
        {"empty output", ""},
        {"white space only", " \n"},
        {"an object, not an array", R"({"Name":"a","Size":1,"IsDir":false,"ModTime":"t"})"},
        {"an element that is not an object", "[" + good + ",\"a\"]"},
        {"trailing garbage", "[" + good + "] x"},
        {"two arrays", "[][]"},
        {"a fraction Size", "[" + good + R"(,{"Name":"a","Size":1.5,)" + tail + "]"},
        {"an exponent Size", R"([{"Name":"a","Size":1e3,)" + tail + "]"},
        {"a Size above i64", R"([{"Name":"a","Size":9223372036854775808,)" + tail + "]"},
        {"a text Size", R"([{"Name":"a","Size":"1",)" + tail + "]"},
        {"a null Size", R"([{"Name":"a","Size":null,)" + tail + "]"},
        {"a null Name", R"([{"Name":null,"Size":1,)" + tail + "]"},
        {"a number Name", R"([{"Name":5,"Size":1,)" + tail + "]"},
        {"IsDir as a number", R"([{"Name":"a","Size":1,"IsDir":0,"ModTime":"t"}])"},
        {"a null IsDir", R"([{"Name":"a","Size":1,"IsDir":null,"ModTime":"t"}])"},
        {"a null ModTime", R"([{"Name":"a","Size":1,"IsDir":false,"ModTime":null}])"},
        {"ModTime missing", "[" + good + R"(,{"Name":"a","Size":1,"IsDir":false}])"},
        {"Name missing", R"([{"Size":1,)" + tail + "]"},
        {"Size missing", R"([{"Name":"a",)" + tail + "]"},
        {"IsDir missing", R"([{"Name":"a","Size":1,"ModTime":"t"}])"},
        {"a key in another case", R"([{"name":"a","Size":1,)" + tail + "]"},
        {"Name given twice", R"([{"Name":"a","Name":"b","Size":1,)" + tail + "]"},
        {"Size given twice", R"([{"Name":"a","Size":1,"Size":1,)" + tail + "]"},
        {"ModTime given twice", R"([{"Name":"a","Size":1,"ModTime":"t",)" + tail + "]"},
        {"invalid UTF-8 in a name", "[{\"Name\":\"\xff\",\"Size\":1," + tail + "]"},
        {"an unclosed item", R"([{"Name":"a","Size":1,"IsDir":false,"ModTime":"t")"},
        {"a byte order mark", "\xEF\xBB\xBF[]"},
    };
    for (const auto& c : cases) {
        auto items = parse_lsjson(c.output);
        ASSERT_FALSE(items) << c.fault;
        // Only a non-empty cause is required here; the exact texts are checked through list_remote
        // below.
        EXPECT_FALSE(items.error().empty()) << c.fault;
    }
}

TEST(RemoteEntries, PathsJoinTheFolderAndTheName) {
    std::vector<LsJsonItem> items = {{"a.txt", 3, false, "t1"}, {"sub", -1, true, "t2"}};
    // An empty folder means the root, so the path is the bare name. Otherwise folder and name are
    // joined with "/", and the folder is used as given, leading blank included.
    auto at_root = to_remote_entries(items, "");
    EXPECT_EQ(at_root[0].path, "a.txt");
    auto in_docs = to_remote_entries(items, " my docs/2024");
    EXPECT_EQ(in_docs[0].path, " my docs/2024/a.txt");
    EXPECT_EQ(in_docs[1].path, " my docs/2024/sub");
}

// Folders come first, then names compare lower-cased by code point, and names equal once
// lower-cased keep their input order. Å (U+00E5), Æ (U+00E6) and Ø (U+00F8) all sort after z
// (U+007A). Full lower-casing makes ΣΑ and σα equal, so they stay in input order, and Ρ comes
// first because ρ (U+03C1) is below σ (U+03C3).
TEST(RemoteEntries, FoldersFirstThenLowerCasedNamesByCodePointKeepingEqualNamesInOrder) {
    const struct {
        const char* why;
        std::vector<std::pair<std::string, bool>> given;  // name, is_dir, in rclone's order
        std::vector<std::string> sorted;
    } cases[] = {
        {"a folder before a file", {{"a.txt", false}, {"zeta", true}}, {"zeta", "a.txt"}},
        {"case is ignored", {{"b", false}, {"A", false}, {"C", false}}, {"A", "b", "C"}},
        {"a proper prefix first", {{"ab", false}, {"a", false}}, {"a", "ab"}},
        {"equal once lower-cased: rclone's order",
         {{"Readme", false}, {"README", false}},
         {"Readme", "README"}},
        {"equal once lower-cased, other order", {{"README", false}, {"Readme", false}}, {"README", "Readme"}},
        {"code points, not a language's collation",
         {{"Øl", false}, {"Æble", false}, {"zebra", false}, {"Åker", false}},
         {"zebra", "Åker", "Æble", "Øl"}},
        {"the full mapping: Σ and σ are one letter",
         {{"ΣΑ", false}, {"σα", false}, {"Ρ", false}},
         {"Ρ", "ΣΑ", "σα"}},
        {"folders among themselves by name", {{"b", true}, {"x", false}, {"A", true}}, {"A", "b", "x"}},
    };
    for (const auto& c : cases) {
        std::vector<RemoteEntry> entries;
        for (const auto& [name, is_dir] : c.given) entries.push_back({name, name, is_dir, 0, ""});
        sort_remote_entries(entries);
        EXPECT_EQ(names(entries), c.sorted) << c.why;
        // Checks that the comparator never places a later entry before an earlier one, so it
        // agrees with the sort.
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
            EXPECT_FALSE(compare_remote_entries(entries[i + 1], entries[i])) << c.why;
        }
    }
}

TEST_F(ListingOnSftp, ListsAFolderTreeSortedWithFullPaths) {
    // Eleven files sit directly in docs. zeta holds a file, which must not appear because only one
    // level is listed, and Bilder is an empty folder.
    for (const char* name : {"b", "A", "C", "ab", "a", "Readme", "README", "zebra", "Åker", "Æble", "Øl"}) {
        test::write_file(stored("docs") / name, "abc");
    }
    test::write_file(stored("docs/zeta/inside.txt"), "not listed: one level only");
    std::filesystem::create_directories(stored("docs/Bilder"));
    test::write_file(stored("top.txt"), "12345");

    // Names equal once lower-cased keep rclone's own order.
    auto raw = run_rclone("lsjson", {*require_remote(*RemotePath::parse("docs"))});
    ASSERT_TRUE(raw) << raw.error();
    // Finds where each name appears in rclone's raw output and returns the pair in that order,
    // since the test does not control how rclone orders a/A and Readme/README.
    const auto in_rclone_order = [&raw](std::string x, std::string y) {
        const auto at = [&raw](const std::string& name) { return raw->find("\"Name\":\"" + name + "\""); };
        return at(x) < at(y) ? std::pair(x, y) : std::pair(y, x);
    };
    const auto [a1, a2] = in_rclone_order("a", "A");
    const auto [r1, r2] = in_rclone_order("Readme", "README");
    // Folders first (Bilder before zeta), then the files by lower-cased name.
    const std::vector<std::string> expected = {"Bilder", "zeta", a1,      a2,     "ab",   "b", "C",
                                               r1,       r2,     "zebra", "Åker", "Æble", "Øl"};

    // Leading, trailing and doubled slashes all reduce to docs, as the "docs/..." paths show.
    for (const char* path : {"docs", "/docs/", "//docs//"}) {
        auto entries = list_remote(path);
        ASSERT_TRUE(entries) << entries.error();
        EXPECT_EQ(names(*entries), expected) << path;
        EXPECT_EQ((*entries)[0].path, "docs/Bilder");
        EXPECT_TRUE((*entries)[0].is_dir);
        EXPECT_EQ((*entries)[2].path, "docs/" + (*entries)[2].name);
        EXPECT_EQ((*entries)[2].size, 3);
        EXPECT_FALSE((*entries)[2].mod_time.empty());
    }

    // At the root the paths are bare names.
    auto root = list_remote("");
    ASSERT_TRUE(root) << root.error();
    ASSERT_EQ(names(*root), (std::vector<std::string>{"docs", "top.txt"}));
    EXPECT_EQ((*root)[1].path, "top.txt");
    EXPECT_EQ((*root)[1].size, 5);

    // An existing empty folder is a successful, empty listing.
    std::filesystem::create_directories(stored("empty"));
    auto empty = list_remote("empty");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
}

// rclone's own message and nothing else: no notice of settings it could not keep.
TEST_F(ListingOnSftp, AMissingFolderFailsWithRclonesTrimmedError) {
    auto entries = list_remote("nowhere");
    ASSERT_FALSE(entries);
    // The error is already trimmed, and every line of it is rclone's "directory not found", so no
    // notices are mixed in.
    EXPECT_EQ(entries.error(), trim_white_space(entries.error()));
    std::istringstream lines(entries.error());
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.contains("directory not found")) << entries.error();
}

// What this program's uploads leave beside their targets is never listed, and a listing tidies what no upload
// works on any more (its process died): an old version moved aside goes back where its name is empty. What an
// upload still works on is left alone. Names of the same form that this data folder cannot prove are its own
// uploads' (a user's own files and folders so named, another computer's upload, a token claimed here for
// another folder) are listed and never changed, however old their token reads.
TEST_F(ListingOnSftp, OnlyThisProgramsOwnUploadNamesAreHiddenAndTidied) {
    const auto folder = *RemotePath::parse("docs");
    test::write_file(stored("docs/a.txt"), "a");
    // The leftover name an upload uses beside its target in docs: ".zorv-", the token, then the
    // suffix.
    const auto hidden = [&](const TransferNames& names, std::string_view suffix) {
        return stored("docs") / (".zorv-" + names.token() + std::string(suffix));
    };
    // Killed while sending a file, here: its claim is left unlocked.
    const auto killed = *TransferNames::make(folder, "");
    test::write_file(hidden(killed, ".part"), "half");
    { TransferClaim::take(killed)->keep_marker(); }
    // Killed between moving b.txt's old version aside and putting the new one there, here.
    const auto interrupted = *TransferNames::make(folder, "");
    test::write_file(hidden(interrupted, ".old") / "b.txt", "old b");
    test::write_file(hidden(interrupted, ".part"), "new b");
    { TransferClaim::take(interrupted)->keep_marker(); }
    // Still running here: its claim held.
    const auto running = *TransferNames::make(folder, "");
    test::write_file(hidden(running, ".part"), "on its way");
    // The claim stays held through the listings, so this .part is kept on disk and still never
    // listed.
    auto claim = TransferClaim::take(running);
    ASSERT_TRUE(claim) << claim.error();
    // Not this data folder's: the user's own file and folders of that form (their tokens read as years old),
    // another computer's upload, and a token whose dead claim here names another folder.
    const std::vector<std::string> users = {".zorv-00000001a1b2c3d4.old", ".zorv-00000002a1b2c3d4.part",
                                            ".zorv-00000003a1b2c3d4.old"};
    // These tokens were never claimed by this data folder, so they are listed and left unchanged.
    test::write_file(stored("docs") / users[0], "my notes");
    test::write_file(stored("docs") / users[1] / "new/c.txt", "c");
    test::write_file(stored("docs") / users[2] / "b.txt", "my b");
    // Made but never claimed here, like another computer's upload.
    const auto elsewhere = *TransferNames::make(folder, "");
    test::write_file(hidden(elsewhere, ".part"), "on its way elsewhere");
    // Its dead claim names the folder other, so its leftover in docs is not proven to be this
    // folder's and stays visible.
    const auto other_folder = *TransferNames::make(*RemotePath::parse("other"), "");
    test::write_file(hidden(other_folder, ".part"), "mine too");
    { TransferClaim::take(other_folder)->keep_marker(); }

    // The names listed, in any order (the listing's order has tests of its own).
    const auto listed = [](const Result<std::vector<RemoteEntry>>& entries) {
        EXPECT_TRUE(entries) << entries.error();
        auto all = entries ? names(*entries) : std::vector<std::string>();
        std::ranges::sort(all);
        return all;
    };
    std::vector<std::string> shown = {"a.txt",
                                      users[0],
                                      users[1],
                                      users[2],
                                      hidden(elsewhere, ".part").filename(),
                                      hidden(other_folder, ".part").filename()};
    std::ranges::sort(shown);
    EXPECT_EQ(listed(list_remote("docs")), shown);
    auto json = list_remote_json("docs");
    ASSERT_TRUE(json) << json.error();
    // None of the three own tokens may appear anywhere in the JSON form either.
    for (const TransferNames* own : {&killed, &interrupted, &running})
        EXPECT_FALSE(json->dump().contains(own->token())) << json->dump();

    EXPECT_EQ(test::read_file(stored("docs/b.txt")), "old b");
    EXPECT_EQ(test::read_file(stored("docs") / users[0]), "my notes");
    EXPECT_EQ(test::read_file(stored("docs") / users[1] / "new/c.txt"), "c");
    EXPECT_EQ(test::read_file(stored("docs") / users[2] / "b.txt"), "my b");
    // Afterwards the disk holds everything shown, the restored b.txt and the running upload's
    // .part. The dead uploads' .part files and the .old folder are gone.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(stored("docs")))
        left.push_back(entry.path().filename());
    std::ranges::sort(left);
    shown.push_back("b.txt");
    std::ranges::sort(shown);
    std::vector<std::string> kept = shown;
    kept.push_back(hidden(running, ".part").filename());
    std::ranges::sort(kept);
    EXPECT_EQ(left, kept);
    // A second listing shows the same names, with the running upload still hidden.
    EXPECT_EQ(listed(list_remote("docs")), shown);
}

// A server that stops answering, without closing anything, fails the listing instead of holding it.
TEST_F(ListingOnSftp, AFrozenServerFailsTheListing) {
    test::write_file(stored("a.txt"), "a");
    ASSERT_TRUE(list_remote(""));
    // thaw comes before the checks, so a failing ASSERT does not leave the server frozen for
    // teardown.
    server.freeze();
    auto entries = list_remote("");
    server.thaw();
    ASSERT_FALSE(entries);
    EXPECT_FALSE(entries.error().empty());
}

TEST_F(ListingWithScriptedRclone, ListsWithOneLsjsonOfTheRemote) {
    // On success the NOTICE line on the error stream is ignored. One call is made, with the
    // slashes trimmed from the path, and the entries come back sorted with the folder joined to
    // each path.
    fake.answer("[" + item("b") + "," + item("a") + "]", "NOTICE: ignored\n", "0");
    auto entries = list_remote("/Bilder/2024/");
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(names(*entries), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ((*entries)[0].path, "Bilder/2024/a");
    EXPECT_EQ(argvs(),
              (std::vector<std::vector<std::string>>{{"lsjson", test::kFakeRemoteArg + "Bilder/2024"}}));
}

// A parse failure is "Kunne ikke tolke fil-liste: " followed by the parser's cause. A non-zero
// exit gives rclone's trimmed error text, and an empty one when it wrote nothing, even though the
// output held a valid "[]". With no exit code the error text is returned as it is.
TEST_F(ListingWithScriptedRclone, FailuresAreOneText) {
    const std::string tail = R"(,"IsDir":false,"ModTime":"t"}])";
    const struct {
        const char* why;
        std::string out, err, exit,
            failure;  // failure: the whole text, or its beginning when it ends in ": "
    } cases[] = {
        {"a fraction Size", R"([{"Name":"a","Size":1.5)" + tail, "", "0", "Kunne ikke tolke fil-liste: "},
        {"ModTime missing", "[" + item("a") + R"(,{"Name":"b","Size":1,"IsDir":false}])", "", "0",
         "Kunne ikke tolke fil-liste: "},
        {"empty output", "", "", "0", "Kunne ikke tolke fil-liste: "},
        {"exit 1 with one line", "[]", "  Failed to lsjson: couldn't connect\n", "1",
         "Failed to lsjson: couldn't connect"},
        {"exit 1 with nothing", "[]", "", "1", ""},
        {"no exit code", "[]", "partial line", "signal", "partial line"},
    };
    for (const auto& c : cases) {
        fake.answer(c.out, c.err, c.exit);
        auto entries = list_remote("docs");
        ASSERT_FALSE(entries) << c.why;
        if (c.failure.ends_with(": ")) {
            EXPECT_TRUE(entries.error().starts_with(c.failure)) << c.why << ": " << entries.error();
            EXPECT_GT(entries.error().size(), c.failure.size()) << c.why << ": the cause is missing";
        } else {
            EXPECT_EQ(entries.error(), c.failure) << c.why;
        }
    }
}

// ZORV_RCLONE_DIR points at a folder without rclone, so the program cannot start, and the error is
// prefixed "rclone lsjson feilet: ".
TEST_F(ListingAlone, RcloneMissingBesideTheExecutableIsAStartFailure) {
    test::store_session_with_remote(test::kFakeRemote);
    test::ScopedEnv no_rclone_here("ZORV_RCLONE_DIR", scratch.path().string());
    auto entries = list_remote("");
    ASSERT_FALSE(entries);
    EXPECT_TRUE(entries.error().starts_with("rclone lsjson feilet: ")) << entries.error();
}

TEST_F(ListingWithScriptedRclone, ADotSegmentIsRefusedBeforeRcloneRuns) {
    // A whole segment of "." or "..", with either slash or backslash as separator, is refused with
    // DOT_SEGMENT_REFUSED, and the scripted rclone records no call.
    for (const char* path : {"..", "../other", "docs/..", "docs/./a", ".", "docs\\..\\x", "/../"}) {
        auto entries = list_remote(path);
        ASSERT_FALSE(entries) << path;
        EXPECT_EQ(entries.error(), DOT_SEGMENT_REFUSED) << path;
    }
    EXPECT_TRUE(fake.calls().empty());
    fake.answer("[]", "", "0");
    // Dots that do not make up a whole segment pass through to rclone.
    for (const char* path : {"...", "..a", "a..", ".hidden"}) EXPECT_TRUE(list_remote(path)) << path;
}

}  // namespace
}  // namespace zorv
