// The file browser's commands as the pages reach them: through the program's command table, by name, with
// their payload keys. Each case checks the rclone vectors a command runs, and the failures every one of them
// shares (no session, no storage, rclone missing).
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "storage/listing.hpp"
#include "storage/storage_fixture.hpp"

namespace zorv {
namespace {

using test::kFakeRemoteArg;

// Reaches the commands through a Dispatcher built from the program's table with the fixture's app,
// and waits for the answer on a promise.
class BrowserCommandsTest : public test::FakeStorageTest {
  protected:
    Dispatcher dispatcher{app_commands(), app};

    Result<Json> call(std::string_view name, const std::string& payload) {
        std::promise<Result<Json>> answered;
        auto answer = answered.get_future();
        // The reply may come from a worker thread, so the answer is handed over through a promise.
        Reply reply([&answered](Result<Json> result) { answered.set_value(std::move(result)); });
        auto parsed = parse_strict(payload);
        EXPECT_TRUE(parsed) << payload;
        // dispatch returning false means the name is not in the table.
        if (!dispatcher.dispatch(name, *parsed, reply)) return fail("not found");
        // A 30-second bound makes a reply that never comes fail the case instead of hanging it.
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
        return answer.get();
    }
};

// One command as a page calls it, with its payload as the JSON text the page sends.
struct CommandCase {
    const char* name;
    std::string payload;
    std::vector<std::vector<std::string>> argvs;  // what rclone is run with, in order
    const char* answer;                           // the answer as compact JSON
    const char* start_failure;                    // the answer's start when rclone cannot be started
};

// A transfer's temporary name is random: the vectors hold it as ".zorv-*.part".
constexpr std::string_view kTempName = ".zorv-*.part";

// Argument vectors with each temporary name in the form the cases write it (".zorv-*.part", ".zorv-*.old");
// `temps` collects their tokens.
std::vector<std::string> with_temp_names_marked(std::vector<std::string> argv, std::set<std::string>& temps) {
    // Matches 16 lowercase hex digits, then part or old. For example,
    // "r:Bilder/.zorv-0123456789abcdef.part" becomes "r:Bilder/.zorv-*.part", and
    // "0123456789abcdef" goes into temps.
    static const std::regex temp_name(R"(\.zorv-([0-9a-f]{16})\.(part|old))");
    for (std::string& arg : argv) {
        std::smatch found;
        if (!std::regex_search(arg, found, temp_name)) continue;
        temps.insert(found[1].str());
        arg = std::regex_replace(arg, temp_name, ".zorv-*.$2");
    }
    return argv;
}

// The upload is given the relative path "a.pdf", which is why the working folder is scratch and
// the vector shows "./a.pdf".
class BrowserCommandCases : public BrowserCommandsTest {
  protected:
    // The upload sends a real file, named relative to the working folder.
    test::ScopedWorkingDir in_scratch{scratch.path()};
    void SetUp() override {
        BrowserCommandsTest::SetUp();
        test::write_file(scratch / "a.pdf", "%PDF");
    }

    // r is the fake remote prefix. The cases show that list_remote trims slashes ("/docs/" becomes
    // "docs") and that create_folder trims the name (" 2024 " becomes "2024"). They also show that
    // uploads copy to a temporary name and then move it into place with a backup folder, and that
    // downloads copy to a temporary name beside dest.
    std::vector<CommandCase> command_cases() const {
        const std::string& r = kFakeRemoteArg;
        const std::string temp(kTempName);
        const std::string dest = (scratch / "rapport.pdf").string();
        return {
            {"list_remote", R"({"path":"/docs/"})", {{"lsjson", r + "docs"}}, "[]", "rclone lsjson feilet: "},
            {"create_folder",
             R"({"path":"docs","name":" 2024 "})",
             {{"mkdir", r + "docs/2024"}},
             "null",
             "rclone mkdir feilet: "},
            {"ensure_pictures_dir", "{}", {{"mkdir", r + "Bilder"}}, "null", "rclone mkdir feilet: "},
            {"rename_remote",
             R"({"path":"docs/a.txt","newName":"b.txt"})",
             {{"moveto", r + "docs/a.txt", r + "docs/b.txt"}},
             "null",
             "rclone moveto feilet: "},
            {"delete_remote",
             R"({"path":"docs/old","isDir":true})",
             {{"purge", r + "docs/old"}},
             "null",
             "rclone purge feilet: "},
            {"delete_remote",
             R"({"path":"docs/a.txt","isDir":false})",
             {{"deletefile", r + "docs/a.txt"}},
             "null",
             "rclone deletefile feilet: "},
            {"upload_files",
             R"({"localPaths":["a.pdf"],"remoteDir":"Bilder/"})",
             {{"copyto", "./a.pdf", r + "Bilder/" + temp},
              {"moveto", r + "Bilder/" + temp, r + "Bilder/a.pdf", "--backup-dir", r + "Bilder/.zorv-*.old",
               "-I", "-v", "--stats-log-level", "DEBUG"}},
             "1",
             "rclone copy feilet: "},
            {"download_file",
             R"({"remotePath":"Dokumenter/rapport.pdf","dest":)" + to_json_text(Json(dest)) + "}",
             {{"copyto", r + "Dokumenter/rapport.pdf", (scratch / temp).string()}},
             "null",
             "rclone copyto feilet: "},
            {"refresh_disk_usage",
             "{}",
             {{"size", r, "--json", "--sftp-skip-links"}},
             "0",
             "rclone size feilet: "},
        };
    }
};

TEST_F(BrowserCommandCases, EachRunsItsRcloneVectors) {
    // A rename succeeds when rclone says it moved something.
    fake.answer("[]", "2024/05/01 10:00:00 INFO  : a.txt: Moved (server-side) to: b.txt\n", "0");
    // Every copy the fake runs writes "downloaded", so the download has content to leave at dest.
    fake.write_copies("downloaded");
    for (const CommandCase& c : command_cases()) {
        // Only the calls this case made are compared.
        const std::size_t before = fake.calls().size();
        auto answer = call(c.name, c.payload);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(to_json_text(*answer), c.answer) << c.name;
        const auto calls = fake.calls();
        std::vector<std::vector<std::string>> argvs;
        std::set<std::string> temps;  // one transfer keeps one temporary name from start to end
        for (std::size_t i = before; i < calls.size(); ++i) {
            argvs.push_back(with_temp_names_marked(calls[i].argv, temps));
            // Each run gets the stored password in its environment.
            EXPECT_EQ(calls[i].environ.at("RCLONE_SFTP_PASS"), "cGFzcw") << c.name;
        }
        EXPECT_EQ(argvs, c.argvs) << c.name;
        // At most one token per case. The upload's .part and .old names must carry the same token.
        EXPECT_LE(temps.size(), 1U) << c.name;
    }
    // The download's temporary file ended up at dest.
    EXPECT_EQ(test::read_file(scratch / "rapport.pdf"), "downloaded");
}

// The listing's answer is written as text straight from rclone's output; it must read exactly as the entries
// of list_remote written as JSON values would, escapes and all.
TEST_F(BrowserCommandsTest, TheListingAnswerIsTheEntriesAsJsonValues) {
    const std::string names[] = {R"(quote \" and back\\slash)",
                                 R"(tab\t, new line\n, bell\u0007, del\u007f)",
                                 R"(Øl og 🌙)",
                                 R"(line sep\u2028 and <\/script>)",
                                 "plain.txt",
                                 "Plain.TXT"};
    std::string output = "[";
    for (const std::string& name : names) {
        if (output.size() > 1) output += ",";
        output += R"({"Path":"x","Name":")" + name + R"(","Size":)" + std::to_string(name.size()) +
                  R"(,"MimeType":"text/plain","ModTime":"2024-05-01T10:00:00\"Z","IsDir":)" +
                  (name.starts_with("Ø") ? "true" : "false") + "}";
    }
    output += "]";
    fake.answer(output, "", "0");
    // The same output is checked for an empty path and for a path with a leading slash, a space
    // and a trailing backslash.
    for (const char* path : {"", "/Bilder/ ferie\\"}) {
        auto entries = list_remote(path);
        ASSERT_TRUE(entries) << entries.error();
        Json expected = Json::array();
        // expected is built from the parsed entries. The raw-text answer must therefore equal
        // those values written out again.
        for (const RemoteEntry& entry : *entries) {
            expected.push_back(Json{{"name", entry.name},
                                    {"path", entry.path},
                                    {"is_dir", entry.is_dir},
                                    {"size", entry.size},
                                    {"mod_time", entry.mod_time}});
        }
        auto answer = call("list_remote", Json{{"path", path}}.dump());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(to_json_text(*answer), to_json_text(expected)) << path;
    }

    // This entry has no Path. The answer's path is the requested path, with its leading space and
    // trailing slash kept, followed by the name: " my docs/2024/sub".
    fake.answer(R"([{"Name":"sub","Size":-1,"IsDir":true,"ModTime":"t2"}])", "", "0");
    auto one = call("list_remote", R"({"path":" my docs/2024/"})");
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(to_json_text(*one),
              R"([{"name":"sub","path":" my docs/2024/sub","is_dir":true,"size":-1,"mod_time":"t2"}])");
}

TEST_F(BrowserCommandCases, EachFailsTheSameWayWithoutSessionStorageOrRclone) {
    // The failures are checked in order. With no session, every command answers NOT_SIGNED_IN.
    logout();
    for (const CommandCase& c : command_cases()) {
        auto answer = call(c.name, c.payload);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), NOT_SIGNED_IN) << c.name;
    }
    // With a session but an empty remote, every command answers NO_STORAGE. Neither of these cases
    // ran rclone.
    test::store_session_with_remote("");
    for (const CommandCase& c : command_cases()) {
        auto answer = call(c.name, c.payload);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), NO_STORAGE) << c.name;
    }
    EXPECT_TRUE(fake.calls().empty());

    test::store_session_with_remote(test::kFakeRemote);
    // Points the rclone folder at scratch, where there is no rclone, so each command fails with
    // its own start text.
    test::ScopedEnv no_rclone_here("ZORV_RCLONE_DIR", scratch.path().string());
    for (const CommandCase& c : command_cases()) {
        auto answer = call(c.name, c.payload);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_TRUE(answer.error().starts_with(c.start_failure)) << answer.error();
    }
    // The failed commands logged no activity, and the download left no file behind.
    EXPECT_TRUE(activity().empty());
    EXPECT_FALSE(std::filesystem::exists(scratch / "rapport.pdf"));
}

TEST_F(BrowserCommandsTest, TheStoredFigureNeedsNeitherSessionNorRclone) {
    logout();
    test::ScopedEnv no_rclone_here("ZORV_RCLONE_DIR", scratch.path().string());
    // get_disk_usage reads a stored figure and answers -1 when there is none.
    auto unknown = call("get_disk_usage", "{}");
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(to_json_text(*unknown), "-1");
    // Whitespace around the stored number is ignored, so "  2048\n" reads as 2048.
    test::write_file(scratch / "appdata" / "karvelid" / "usage.json", "  2048\n");
    EXPECT_EQ(to_json_text(*call("get_disk_usage", "{}")), "2048");
}

TEST_F(BrowserCommandsTest, ArgumentsAreTakenByTheirKeysAndTypes) {
    // Each payload has a wrong key or type. list_remote has no path, create_folder says newName,
    // rename_remote says name, isDir is a string, localPaths is a string, and dest is null.
    const struct {
        const char* name;
        const char* payload;
    } cases[] = {
        {"list_remote", "{}"},
        {"create_folder", R"({"path":"","newName":"x"})"},
        {"rename_remote", R"({"path":"a","name":"b"})"},
        {"delete_remote", R"({"path":"a","isDir":"true"})"},
        {"upload_files", R"({"localPaths":"a.pdf","remoteDir":""})"},
        {"download_file", R"({"remotePath":"a","dest":null})"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.name, c.payload);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_TRUE(answer.error().starts_with("invalid args `")) << answer.error();
    }
    // Argument errors come before anything runs.
    EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace zorv
