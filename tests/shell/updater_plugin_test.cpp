/*
 * Drives the updater plugin's commands through a Bridge, as a page would, against a local
 * development server that serves a feed folder. The fixture installs a tar-kind program, packs a
 * newer one with /usr/bin/tar, and signs the archive with a test key. It then writes a manifest
 * offering 0.2.0 for linux-x86_64 and registers the commands, with version 0.1.2 as current. Each
 * call waits for the runtime and runs the fake loop once, so both the answer and any channel
 * pushes are in place when it returns. check answers a rid, which download_and_install must be
 * given along with an onEvent channel.
 */
#include "shell/updater.hpp"

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "support/devserver.hpp"
#include "support/fake_main_loop.hpp"
#include "support/minisign_keys.hpp"
#include "support/scratch.hpp"

namespace zorv::shell {
namespace {

using config::Origin;

// The updater plugin as a page reaches it: through the bridge, with the permission table, answers and
// channel messages carried on the main loop.
class UpdaterPluginTest : public ::testing::Test {
  protected:
    UpdaterPluginTest() {
        bridge.set_permissions(permissions);
        std::filesystem::create_directories(feed);
        std::filesystem::create_directories(installed);
        test::write_file(installed / "zorv-files", "old program");
        test::write_file(installed / "install-kind", "tar\n");
        // The new tree mirrors the installed one: a zorv-files folder holding the program file and
        // install-kind. It is archived under that folder name.
        std::filesystem::create_directories(scratch / "new" / "zorv-files");
        test::write_file(scratch / "new" / "zorv-files" / "zorv-files", "new program");
        test::write_file(scratch / "new" / "zorv-files" / "install-kind", "tar\n");
        auto packed = platform::run_child(
            {.program = "/usr/bin/tar",
             .args = {"-czf", archive.string(), "-C", (scratch / "new").string(), "zorv-files"},
             .env = {},
             .input = {}});
        EXPECT_TRUE(packed && packed->exit_code == 0);
        // The archive is fetched from the same /updates/files path that serves the feed.
        const std::string url = server.updates_url() + "/updates/files/" + archive.filename().string();
        // The signature is the base64 of the test key's signature over the archive and version
        // 0.2.0. No date or notes are given, which is why the offer's date and body are null.
        Json manifest = {
            {"version", "0.2.0"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", url}, {"signature", test::base64(key.sign_package(archive, "0.2.0"))}}}}}};
        test::write_file(feed / "latest.json", to_json_text(manifest));

        // current and installation.current are both 0.1.2, so 0.2.0 counts as newer. program_dir
        // is the folder whose zorv-files file the install replaces.
        add_updater_commands(
            bridge, runtime,
            UpdaterSetup{.endpoint = server.updates_url() + "/updates/files/latest.json",
                         .pubkey = key.config_text(),
                         .current = updater::SemVer{0, 1, 2, "", ""},
                         .installation = updater::Installation{.current = updater::SemVer{0, 1, 2, "", ""},
                                                               .program_dir = installed,
                                                               .kind = updater::InstallKind::Tar},
                         .private_base = scratch / "private"});
    }

    // Finishes the running tasks before the server, the loop and the bridge go away.
    ~UpdaterPluginTest() override { runtime.wait_idle(); }

    Result<Json> call(std::string cmd, Json args = Json::object()) {
        std::vector<Result<Json>> answers;
        bridge.handle(PageCall{"main", Origin::Local, std::move(cmd), std::move(args)},
                      [&answers](Result<Json> answer) { answers.push_back(std::move(answer)); });
        runtime.wait_idle();
        loop.run_pending();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? fail("no answer") : answers.front();
    }

    // scratch comes first because key, the paths and server are built from it. bridge comes last
    // because its lambdas use loop and pushed.
    test::ScratchDir scratch;
    test::MinisignKey key{scratch / "key"};
    std::filesystem::path feed = scratch / "feed";
    std::filesystem::path installed = scratch / "opt" / "zorv-files";
    std::filesystem::path archive = feed / "zorv-files-0.2.0-linux-x86_64.tar.gz";
    test::DevServer server{{"--updates", feed.string()}};
    test::FakeMainLoop loop;
    TaskRuntime runtime{2};
    const config::PermissionTable permissions = config::window_permissions();
    std::vector<Json> pushed;
    Bridge bridge{[this](std::function<void()> work) { loop.post(std::move(work)); },
                  [this](std::string_view, std::string message, std::function<void()> received) {
                      const Json pushes = *parse_strict(message);
                      pushed.insert(pushed.end(), pushes.begin(), pushes.end());
                      received();
                  }};
};

TEST_F(UpdaterPluginTest, ChecksThenDownloadsWithProgressAndInstalls) {
    // The offer carries the manifest's version, the current version, the raw manifest and an
    // integer rid.
    const auto offer = call("plugin:updater|check");
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ((*offer)["version"], "0.2.0");
    EXPECT_EQ((*offer)["currentVersion"], "0.1.2");
    EXPECT_EQ((*offer)["date"], nullptr);
    EXPECT_EQ((*offer)["body"], nullptr);
    EXPECT_EQ((*offer)["rawJson"]["version"], "0.2.0");
    ASSERT_TRUE((*offer)["rid"].is_number_integer());

    const auto installed_update = call("plugin:updater|download_and_install",
                                       Json{{"rid", (*offer)["rid"]}, {"onEvent", {{"__zorvChannel", 7}}}});
    ASSERT_TRUE(installed_update) << installed_update.error();
    EXPECT_EQ(*installed_update, nullptr);
    // The install replaced the old program file with the one from the archive.
    EXPECT_EQ(test::read_file(installed / "zorv-files"), "new program");

    // Every message went to channel 7 of the calling window: Started with the length, the bytes, Finished.
    ASSERT_GE(pushed.size(), 3u);
    // Adds up the Progress chunk lengths; the sum must equal the archive's size.
    std::uint64_t received = 0;
    for (std::size_t i = 0; i < pushed.size(); ++i) {
        EXPECT_EQ(pushed[i]["ids"], Json::array({7})) << i;
        const Json& message = pushed[i]["payload"];
        if (i == 0) {
            EXPECT_EQ(message, (Json{{"event", "Started"},
                                     {"data", {{"contentLength", std::filesystem::file_size(archive)}}}}));
        } else if (i + 1 == pushed.size()) {
            EXPECT_EQ(message, (Json{{"event", "Finished"}}));
        } else {
            EXPECT_EQ(message["event"], "Progress") << message;
            received += message["data"]["chunkLength"].get<std::uint64_t>();
        }
    }
    EXPECT_EQ(received, std::filesystem::file_size(archive));
}

TEST_F(UpdaterPluginTest, RefusesAnUnknownHandleAndAMissingChannel) {
    const Json channel = {{"__zorvChannel", 1}};
    // An unknown rid gets the updater's own failure text, not an argument error.
    EXPECT_EQ(call("plugin:updater|download_and_install", Json{{"rid", 99}, {"onEvent", channel}}),
              fail("Oppdateringen er ikke lenger kjent — se etter oppdateringer på nytt"));
    const auto offer = call("plugin:updater|check");
    ASSERT_TRUE(offer);
    // A known rid without onEvent fails the channel check. Without a rid, the error names rid.
    EXPECT_EQ(
        call("plugin:updater|download_and_install", Json{{"rid", (*offer)["rid"]}}),
        fail("invalid args `onEvent` for command `plugin:updater|download_and_install`: expected a channel"));
    const auto no_handle = call("plugin:updater|download_and_install", Json{{"onEvent", channel}});
    ASSERT_FALSE(no_handle);
    EXPECT_NE(no_handle.error().find("rid"), std::string::npos) << no_handle.error();
    // None of these refused calls installed anything or pushed anything.
    EXPECT_EQ(test::read_file(installed / "zorv-files"), "old program");
    EXPECT_TRUE(pushed.empty());
}

TEST_F(UpdaterPluginTest, AnswersNullWhenThereIsNoUpdate) {
    // With no manifest, the server answers 204, and check answers null rather than failing.
    std::filesystem::remove(feed / "latest.json");  // the devserver answers 204
    EXPECT_EQ(call("plugin:updater|check"), Json(nullptr));
    // A scripted 503 turns into a failure naming the status.
    server.script("/updates/files/latest.json", 503, "");
    const auto failed = call("plugin:updater|check");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Kunne ikke se etter oppdateringer: serveren svarte 503 Service Unavailable");
}

}  // namespace
}  // namespace zorv::shell
