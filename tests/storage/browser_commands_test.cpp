// The file browser's commands as the pages reach them: through the program's command table, by name, with
// their payload keys. Each case checks the rclone vector a command runs, and the failures every one of them
// shares (no session, no storage, rclone missing).
#include <gtest/gtest.h>

#include <future>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "storage/storage_fixture.hpp"

namespace zorv {
namespace {

using test::kFakeRemoteArg;

class BrowserCommandsTest : public test::FakeStorageTest {
  protected:
    Dispatcher dispatcher{app_commands(), app};

    Result<Json> call(std::string_view name, const std::string& payload) {
        std::promise<Result<Json>> answered;
        auto answer = answered.get_future();
        Reply reply([&answered](Result<Json> result) { answered.set_value(std::move(result)); });
        auto parsed = parse_strict(payload);
        EXPECT_TRUE(parsed) << payload;
        if (!dispatcher.dispatch(name, *parsed, reply)) return fail("not found");
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
        return answer.get();
    }
};

struct CommandCase {
    const char* name;
    std::string payload;
    std::vector<std::string> argv;  // what rclone is run with
    const char* answer;             // the answer as compact JSON
};

std::vector<CommandCase> command_cases() {
    const std::string& r = kFakeRemoteArg;
    return {
        {"list_remote", R"({"path":"/docs/"})", {"lsjson", r + "docs"}, "[]"},
        {"create_folder", R"({"path":"docs","name":" 2024 "})", {"mkdir", r + "docs/2024"}, "null"},
        {"ensure_pictures_dir", "{}", {"mkdir", r + "Bilder"}, "null"},
        {"rename_remote",
         R"({"path":"docs/a.txt","newName":"b.txt"})",
         {"moveto", r + "docs/a.txt", r + "docs/b.txt"},
         "null"},
        {"delete_remote", R"({"path":"docs/old","isDir":true})", {"purge", r + "docs/old"}, "null"},
        {"delete_remote", R"({"path":"docs/a.txt","isDir":false})", {"deletefile", r + "docs/a.txt"}, "null"},
        {"upload_files",
         R"({"localPaths":["a.pdf"],"remoteDir":"Bilder/"})",
         {"copy", "./a.pdf", r + "Bilder"},
         "1"},
        {"download_file",
         R"({"remotePath":"Dokumenter/rapport.pdf","dest":"/tmp/rapport.pdf"})",
         {"copyto", r + "Dokumenter/rapport.pdf", "/tmp/rapport.pdf"},
         "null"},
        {"refresh_disk_usage", "{}", {"size", r, "--json"}, "0"},
    };
}

TEST_F(BrowserCommandsTest, EachRunsItsOneRcloneVector) {
    fake.answer("[]", "", "0");
    for (const CommandCase& c : command_cases()) {
        const std::size_t before = fake.calls().size();
        auto answer = call(c.name, c.payload);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(to_json_text(*answer), c.answer) << c.name;
        const auto calls = fake.calls();
        ASSERT_EQ(calls.size(), before + 1) << c.name;
        EXPECT_EQ(calls.back().argv, c.argv) << c.name;
        EXPECT_EQ(calls.back().environ.at("RCLONE_SFTP_PASS"), "cGFzcw") << c.name;
    }
}

TEST_F(BrowserCommandsTest, EachFailsTheSameWayWithoutSessionStorageOrRclone) {
    logout();
    for (const CommandCase& c : command_cases()) {
        auto answer = call(c.name, c.payload);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), NOT_SIGNED_IN) << c.name;
    }
    test::store_session_with_remote("");
    for (const CommandCase& c : command_cases()) {
        auto answer = call(c.name, c.payload);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), NO_STORAGE) << c.name;
    }
    EXPECT_TRUE(fake.calls().empty());

    test::store_session_with_remote(test::kFakeRemote);
    test::ScopedEnv no_rclone_here("ZORV_RCLONE_DIR", scratch.path().string());
    for (const CommandCase& c : command_cases()) {
        auto answer = call(c.name, c.payload);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_TRUE(answer.error().starts_with("rclone " + c.argv[0] + " feilet: ")) << answer.error();
    }
    EXPECT_TRUE(activity().empty());
}

TEST_F(BrowserCommandsTest, TheStoredFigureNeedsNeitherSessionNorRclone) {
    logout();
    test::ScopedEnv no_rclone_here("ZORV_RCLONE_DIR", scratch.path().string());
    auto unknown = call("get_disk_usage", "{}");
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(to_json_text(*unknown), "-1");
    test::write_file(scratch / "appdata" / "karvelid" / "usage.json", "  2048\n");
    EXPECT_EQ(to_json_text(*call("get_disk_usage", "{}")), "2048");
}

TEST_F(BrowserCommandsTest, ArgumentsAreTakenByTheirKeysAndTypes) {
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
    EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace zorv
