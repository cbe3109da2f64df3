#include "storage/mount.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "platform/drives.hpp"
#include "storage/drive_prefs.hpp"
#include "storage/fuse_driver.hpp"
#include "storage/state.hpp"
#include "support/fake_rclone.hpp"
#include "support/invoke_session.hpp"
#include "support/memory_credentials.hpp"
#include "support/pending_answer.hpp"
#include "support/recording_emitter.hpp"
#include "support/scratch.hpp"
#include "support/sftp_server.hpp"
#include "support/tcp_proxy.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;

std::vector<ActivityRow> rows() {
    auto listed = list_activity();
    return listed ? *listed : std::vector<ActivityRow>{};
}

// The rclone mount processes (of this user) whose file cache is `cache`.
std::vector<pid_t> rclone_mounts_on(const std::filesystem::path& cache) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::vector<std::string> argv;
        std::istringstream cmdline(test::read_file(entry.path() / "cmdline"));
        for (std::string arg; std::getline(cmdline, arg, '\0');) argv.push_back(arg);
        const auto flag = std::ranges::find(argv, "--cache-dir");
        if (argv.size() > 1 && argv[1] == "mount" && flag != argv.end() && std::next(flag) != argv.end() &&
            *std::next(flag) == cache.string())
            found.push_back(std::stoi(name));
    }
    return found;
}

// Every test mounts under a drive folder of its own, with a data folder and a session of its own.
class MountTest : public ::testing::Test {
  protected:
    MountTest() { manage_app_state(app); }
    ~MountTest() override {
        stop_mount_silently(app);
        runtime.wait_idle();  // the watcher's last events reach the app before it goes
        // A case that failed shows what rclone said meanwhile: its uploads, retries and errors.
        if (HasFailure()) {
            for (const Json& line : emitter.payloads("mount-log"))
                std::cerr << "rclone: " << line.dump() << "\n";
        }
    }

    void SetUp() override {
        if (!winfsp_present())
            GTEST_SKIP() << "FUSE is not available here (/dev/fuse or fusermount3 missing)";
    }

    // Starts mount_drive; its answer comes through the future.
    std::future<Result<Json>> start_mount(bool reveal) {
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        auto future = answer->get_future();
        mount_drive(app, reveal,
                    Reply([answer](Result<Json> result) { answer->set_value(std::move(result)); }));
        return future;
    }

    static Result<Json> answer_of(std::future<Result<Json>>& future) {
        if (future.wait_for(60s) != std::future_status::ready) return fail("(no answer within 60 s)");
        return future.get();
    }

    Result<Json> mount(bool reveal = false) {
        auto future = start_mount(reveal);
        return answer_of(future);
    }

    Result<Json> unmount() {
        test::PendingAnswer answer;
        unmount_drive(app, answer.reply());
        return answer.get();
    }

    void sign_in_without_server() {
        StoredSession session{
            "a",
            "r",
            {1, "kari", std::nullopt, "medlem", false, ":sftp,host=127.0.0.1,port=9,user=kari,pass=x:"}};
        ASSERT_TRUE(save_session(session));
    }

    test::ScratchDir scratch;
    ScopedEnv appdata{"APPDATA", (scratch / "appdata").string()};
    std::filesystem::path drives = scratch / "drives";
    ScopedEnv mount_base{"ZORV_MOUNT_BASE", drives.string()};
    test::MemoryCredentials credentials;
    test::RecordingEmitter emitter;
    TaskRuntime runtime{4};
    App app{emitter, runtime};
};

class RealMountTest : public MountTest {
  protected:
    void SetUp() override {
        MountTest::SetUp();
        if (IsSkipped()) return;
        test::write_file(server.root() / "hei.txt", "hei");
        test::store_session_for(server);
    }

    test::SftpServer server{scratch / "storage"};
};

TEST_F(RealMountTest, MountsListsAndKeepsEveryFileWrittenUpToTheUnmount) {
    test::FakeRclone recording(scratch / "calls", true);
    // The desktop's file manager, stood in for: it notes the folder it was asked to show.
    const auto bin = scratch / "bin";
    test::write_file(bin / "xdg-open",
                     "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (scratch / "revealed").string() + "\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    auto first = start_mount(true);
    auto second = start_mount(false);  // while the first is still starting
    EXPECT_EQ(answer_of(first), Json("L:"));
    EXPECT_EQ(answer_of(second), Json("L:")) << "a call during the start waits for it";
    EXPECT_EQ(mount(), Json("L:")) << "a mounted drive is answered at once";
    ASSERT_EQ(recording.calls().size(), 1u) << "never a second rclone mount";
    EXPECT_EQ(current_mount_drive(app), "L:");

    const std::filesystem::path point = drives / "L";
    const auto calls = recording.calls();
    const auto& call = calls[0];
    const std::vector<std::string> first_sixteen = {
        "mount",
        ":sftp,host=127.0.0.1,port=" + std::to_string(server.port()) + ",user=" + server.user() + ":",
        point.string(),
        "--vfs-cache-mode",
        "full",
        "--volname",
        "Zorv Files",
        "--cache-dir",
        (scratch / "appdata" / "karvelid" / "vfs-cache").string(),
        "--dir-cache-time",
        "20s",
        "--attr-timeout",
        "1s",
        "--poll-interval",
        "0",
        "-v"};
    ASSERT_EQ(call.argv.size(), 19u);
    EXPECT_EQ(std::vector<std::string>(call.argv.begin(), call.argv.begin() + 16), first_sixteen);
    EXPECT_EQ(call.argv[16], "--rc");
    EXPECT_EQ(call.argv[17], "--rc-addr");
    EXPECT_TRUE(std::regex_match(call.argv[18], std::regex(R"(127\.0\.0\.1:\d+)"))) << call.argv[18];
    for (const char* secret : {"RCLONE_RC_USER", "RCLONE_RC_PASS", "RCLONE_SFTP_PASS"}) {
        ASSERT_TRUE(call.environ.contains(secret)) << secret;
        EXPECT_GE(call.environ.at(secret).size(), 16u) << secret;
        EXPECT_FALSE(test::any_argument_contains({call}, call.environ.at(secret))) << secret;
    }

    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(point))
        listed.push_back(entry.path().filename());
    EXPECT_EQ(listed, std::vector<std::string>{"hei.txt"});
    EXPECT_EQ(test::read_file(point / "hei.txt"), "hei");

    for (int i = 0; i < 100; ++i)
        test::write_file(point / ("fil-" + std::to_string(i)), "innhold " + std::to_string(i));
    ASSERT_EQ(unmount(), Json(nullptr));  // at once: the files are still in rclone's write-back queue
    EXPECT_EQ(current_mount_drive(app), std::nullopt);
    EXPECT_FALSE(platform::is_mount_point(point));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(test::read_file(server.root() / ("fil-" + std::to_string(i))),
                  "innhold " + std::to_string(i))
            << i;
    }

    const auto history = rows();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(std::tie(history[1].action, history[1].target, history[1].detail),
              std::tie("monter", "L:", "Explorer-disk"));
    EXPECT_EQ(std::tie(history[0].action, history[0].target, history[0].detail),
              std::tie("avmonter", "L:", ""));
    EXPECT_TRUE(history[0].ok && history[1].ok);

    EXPECT_TRUE(emitter.wait_for("mount-done"));
    EXPECT_EQ(emitter.payloads("mount-done"), std::vector<Json>{nullptr});
    EXPECT_FALSE(emitter.payloads("mount-log").empty());
    for (int waited = 0; waited < 100 && !std::filesystem::exists(scratch / "revealed"); ++waited)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(test::read_file(scratch / "revealed"), point.string());
}

// Ending a mount waits for its write-back queue, for seconds at times, and the windows wait for nothing
// meanwhile. The command runs inline, on the event loop (here the test's own thread): its dispatch returns at
// once with the drive already gone from the state, the loop answers other calls while the queue drains, and
// the answer comes once everything written to the drive is on the storage.
TEST_F(RealMountTest, UnmountingLeavesTheEventLoopFreeWhileTheQueueDrains) {
    Dispatcher dispatcher(app_commands(), app);
    const auto dispatch = [&dispatcher](std::string_view name, test::PendingAnswer& answer) {
        Reply reply = answer.reply();
        EXPECT_TRUE(dispatcher.dispatch(name, Json::object(), reply)) << name;
    };
    ASSERT_EQ(mount(), Json("L:"));
    const std::filesystem::path point = drives / "L";
    for (int i = 0; i < 20; ++i) test::write_file(point / ("fil-" + std::to_string(i)), "innhold");

    test::PendingAnswer unmounted;
    dispatch("unmount_drive", unmounted);
    test::PendingAnswer status;
    dispatch("mount_status", status);
    ASSERT_TRUE(status.ready()) << "mount_status answers inline";
    EXPECT_EQ(status.get(), Json(nullptr)) << "the drive leaves the state at once";

    int answered_during_the_drain = 0;
    while (!unmounted.ready()) {
        test::PendingAnswer pong;
        dispatch("ping", pong);
        ASSERT_TRUE(pong.ready());
        if (!unmounted.ready()) ++answered_during_the_drain;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(answered_during_the_drain, 0);
    EXPECT_EQ(unmounted.get(), Json(nullptr));
    EXPECT_FALSE(platform::is_mount_point(point));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(test::read_file(server.root() / ("fil-" + std::to_string(i))), "innhold") << i;
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[0].action, "avmonter");
}

// A server that stops answering keeps the write-back queue full: the unmount gives up after its bound and
// answers as always, but its row says it did not finish and how many files wait. They are not lost: the
// next mount sends them from the cache.
TEST_F(RealMountTest, AnUnmountThatLeavesFilesQueuedSaysSoInItsRow) {
    // The files stay queued until the server stops, however slowly a busy machine writes them: rclone's
    // write-back delay (5 s) is made longer than the test for this mount.
    std::optional<test::FakeRclone> slow_write_back(std::in_place, scratch / "calls", true);
    slow_write_back->add_real_arguments("--vfs-write-back 1h");
    ASSERT_EQ(mount(), Json("L:"));
    const std::filesystem::path point = drives / "L";
    for (int i = 0; i < 3; ++i) test::write_file(point / ("fil-" + std::to_string(i)), "innhold");
    server.freeze();
    EXPECT_EQ(unmount(), Json(nullptr));
    EXPECT_FALSE(platform::is_mount_point(point));
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(std::tie(rows()[0].action, rows()[0].target, rows()[0].detail),
              std::tie("avmonter", "L:", "3 filer venter på opplasting"));
    EXPECT_FALSE(rows()[0].ok);

    // The next mount, with the usual delay, sends them.
    slow_write_back.reset();
    server.thaw();
    ASSERT_EQ(mount(), Json("L:"));
    EXPECT_EQ(unmount(), Json(nullptr));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(test::read_file(server.root() / ("fil-" + std::to_string(i))), "innhold") << i;
    ASSERT_EQ(rows().size(), 4u);
    EXPECT_EQ(std::tie(rows()[0].action, rows()[0].detail), std::tie("avmonter", ""));
    EXPECT_TRUE(rows()[0].ok);
}

// A mount asked for while the last one is still being ended starts once that one has ended, so that two
// rclone mounts never run at once: it gets the letter the ending mount gave up.
TEST_F(RealMountTest, AMountAskedForWhileOneIsEndingStartsAfterIt) {
    test::FakeRclone recording(scratch / "calls", true);
    ASSERT_EQ(mount(), Json("L:"));
    for (int i = 0; i < 20; ++i) test::write_file(drives / "L" / ("fil-" + std::to_string(i)), "innhold");

    test::PendingAnswer unmounted;
    unmount_drive(app, unmounted.reply());
    auto mounted = start_mount(false);
    EXPECT_EQ(answer_of(mounted), Json("L:"));
    EXPECT_TRUE(unmounted.ready()) << "the new mount answered before the old one had ended";
    EXPECT_EQ(unmounted.get(), Json(nullptr));
    EXPECT_EQ(test::read_file(server.root() / "fil-19"), "innhold");
    EXPECT_EQ(recording.calls().size(), 2u);
}

TEST_F(RealMountTest, AMountWhoseRcloneDiesIsClearedAndItsFolderLifted) {
    ASSERT_EQ(mount(), Json("L:"));
    const auto pid = app.state<MountState>().child_pid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(emitter.wait_for("mount-done"));
    EXPECT_EQ(current_mount_drive(app), std::nullopt);
    EXPECT_FALSE(platform::is_mount_point(drives / "L")) << "a dead mount would keep its letter taken";
    EXPECT_EQ(unmount(), Json(nullptr)) << "nothing left to unmount";
    EXPECT_EQ(rows().size(), 1u) << "only the mount's own row";
    EXPECT_EQ(mount(), Json("L:")) << "the letter is free again";
}

TEST_F(RealMountTest, ADeadMountOnTheLetterIsLiftedAndTheDriveMountedThere) {
    // The mount of another rclone that ended without unmounting (a program killed, or a one-command
    // zorv-invoke whose rclone found its output gone): the kernel keeps its folder listed, dead.
    const std::filesystem::path point = drives / "L";
    std::filesystem::create_directories(point);
    test::write_file(scratch / "other" / "fremmed.txt", "fremmed");
    test::write_file(scratch / "other.conf", "");
    auto other = platform::spawn_child({.program = ZORV_TEST_RCLONE,
                                        .args = {"mount", (scratch / "other").string(), point.string()},
                                        .env = {{"RCLONE_CONFIG", (scratch / "other.conf").string()}},
                                        .input = {}});
    ASSERT_TRUE(other) << other.error();
    // Whatever happens below, no dead mount outlives the test.
    const struct LiftDead {
        std::filesystem::path point;
        ~LiftDead() {
            if (platform::mount_is_stale(point)) ::umount2(point.c_str(), MNT_DETACH);
        }
    } lift_dead{point};
    for (int i = 0; i < 100 && !platform::mount_answers(point); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(platform::mount_answers(point));
    EXPECT_FALSE(drive_letter_free('L')) << "a mount that answers takes its letter";

    ASSERT_EQ(::kill(other->handle.pid(), SIGKILL), 0);
    for (int i = 0; i < 100 && !platform::mount_is_stale(point); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(platform::mount_is_stale(point));
    EXPECT_TRUE(drive_letter_free('L')) << "a dead mount does not";
    EXPECT_EQ(pick_drive_letter("L"), "L:");

    ASSERT_EQ(mount(), Json("L:"));
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(point))
        listed.push_back(entry.path().filename());
    EXPECT_EQ(listed, std::vector<std::string>{"hei.txt"}) << "the storage, mounted where the dead mount was";
    ASSERT_EQ(unmount(), Json(nullptr));
    EXPECT_FALSE(platform::is_mount_point(point)) << "neither mount is left";
}

// A program killed while its drive is mounted leaves its rclone mount running. The next start, in another
// program, ends that orphan instead of mounting beside it on the same file cache, takes its letter, and what
// was written to the orphan's drive still reaches the storage.
TEST_F(RealMountTest, AMountLeftByAKilledProgramIsEndedBeforeTheNextOneStarts) {
    const std::filesystem::path cache = scratch / "appdata" / "karvelid" / "vfs-cache";
    // One login for both programs: rclone names the file cache's folder after the storage remote, password
    // included, and the obscured password differs from login to login.
    const std::string remote = server.box_remote();
    test::store_session_with(remote);
    test::InvokeSession other(remote, scratch.path());
    ASSERT_EQ(other.ask(R"(mount_drive {"reveal":false})"), R"(0 "L:")");
    for (int i = 0; i < 5; ++i) test::write_file(drives / "L" / ("fra-" + std::to_string(i)), "før kill -9");
    const auto mounts = rclone_mounts_on(cache);
    ASSERT_EQ(mounts.size(), 1u);
    const pid_t orphan = mounts[0];
    other.crash();
    ASSERT_TRUE(test::process_running(orphan)) << "the mount outlives the program that was killed";

    const auto mounted = mount();
    EXPECT_EQ(mounted, Json("L:")) << (mounted ? "on the orphan's letter, not beside it" : mounted.error());
    EXPECT_FALSE(test::process_running(orphan));
    EXPECT_EQ(rclone_mounts_on(cache).size(), 1u) << "one rclone mount on the file cache";
    EXPECT_EQ(test::read_file(drives / "L" / "hei.txt"), "hei");
    ASSERT_EQ(unmount(), Json(nullptr));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(test::read_file(server.root() / ("fra-" + std::to_string(i))), "før kill -9") << i;
}

TEST_F(RealMountTest, ADriveFolderThatCannotBeMadeGivesRclonesError) {
    test::write_file(drives, "a file where the drive folders should be");
    const auto answer = mount();
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("failed to mount FUSE fs"), std::string::npos) << answer.error();
    EXPECT_EQ(current_mount_drive(app), std::nullopt);
    EXPECT_TRUE(emitter.wait_for("mount-done"));
    EXPECT_TRUE(rows().empty());
}

// The drive on each kind of server (ZORV_TEST_SFTP_SERVER), reached through a proxy that breaks the link at
// a chosen point of an upload: a file rewritten, deleted or renamed in the drive while rclone uploads it,
// with the link whole, cut, or gone silent with the server frozen. Where rclone leaves the storage other than
// the drive, these cases show what it leaves, and that the unmount names those files instead of answering ok.
class DriveOnSftp : public MountTest {
  protected:
    static constexpr std::size_t kMiB = 1024 * 1024;

    ~DriveOnSftp() override {
        // Before the server and the proxy go: a mount left by a failed case ends while its storage answers.
        stop_mount_silently(app);
        runtime.wait_idle();
    }

    void SetUp() override {
        MountTest::SetUp();
        if (IsSkipped()) return;
        test::store_session_with(":sftp,host=127.0.0.1,port=" + std::to_string(proxy.port()) +
                                 ",user=" + server.user() +
                                 ",pass=" + test::obscure_with_real_rclone(server.password()) + ":");
        rclone.add_real_arguments(kShortSettings);
    }

    // Settings of rclone's that only make the cases short: the write-back delay (5 s), and the time a server
    // that stopped answering gets (20 s), which the freeze cases wait out.
    static constexpr const char* kShortSettings = "--vfs-write-back 1s --timeout 5s --contimeout 5s";

    // Waits until rclone has printed a line holding `text`.
    bool wait_for_line(const std::string& text, std::chrono::seconds limit = 120s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const Json& line : emitter.payloads("mount-log"))
                if (line.get<std::string>().contains(text)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
    }

    // The history row of the unmount, as "target|detail|ok".
    static std::string unmount_row() {
        const auto history = rows();
        if (history.empty() || history[0].action != "avmonter") return "(no unmount row)";
        return history[0].target + "|" + history[0].detail + "|" + (history[0].ok ? "ok" : "not ok");
    }

    test::FakeRclone rclone{scratch / "calls", true};
    test::SftpServer server{scratch / "storage"};
    test::TcpProxy proxy{server.port()};
    const std::filesystem::path point = drives / "L";
};

// A file rewritten while the first chunks of its upload are on their way cuts that upload off, and rclone
// sends the file again. rclone 1.60 leaves the cut-off upload's file handle open on the server (it does not
// close it when the upload fails); `rclone serve sftp` writes what that handle got out when the connection
// ends, here when the mount ends: over the file sent since. OpenSSH and proftpd keep the file sent last.
// rclone reports the cut-off upload, and the unmount names the file. (One request at a time, so that the
// upload is cut off within its first chunks, as a rewrite just as the upload starts does.)
TEST_F(DriveOnSftp, AFileRewrittenWhileItsUploadStartsIsNamedAndServeSftpKeepsTheCutOffPart) {
    rclone.add_real_arguments(std::string(kShortSettings) + " --sftp-concurrency 1");
    ASSERT_EQ(mount(), Json("L:"));
    const std::string first(kMiB, 'a');
    const std::string second(kMiB, 'b');
    proxy.hold_after(40'000);
    test::write_file(point / "fil", first);
    ASSERT_TRUE(proxy.wait_tripped(120s));
    // The rewrite empties rclone's copy in its file cache, then waits for the upload it cuts off, which goes
    // on once the link does.
    auto rewritten = std::async(std::launch::async, [&] { test::write_file(point / "fil", second); });
    const auto cached = [&]() -> std::optional<std::filesystem::path> {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 scratch / "appdata" / "karvelid" / "vfs-cache" / "vfs", ignored))
            if (entry.path().filename() == "fil") return entry.path();
        return std::nullopt;
    }();
    ASSERT_TRUE(cached);
    for (int waited = 0; waited < 2400 && std::filesystem::file_size(*cached) != 0; ++waited)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(std::filesystem::file_size(*cached), 0u);
    proxy.restore();
    ASSERT_EQ(rewritten.wait_for(120s), std::future_status::ready);

    const std::string detail = "opplasting avbrutt og sendt på nytt: fil";
    EXPECT_EQ(unmount(), fail("Koblet fra L:, men rclone meldte feil: " + detail + "."));
    EXPECT_EQ(unmount_row(), "L:|" + detail + "|not ok");
    const std::string stored = test::read_file(server.root() / "fil");
    if (server.kind() == test::SftpServerKind::Rclone) {
        EXPECT_NE(stored, second) << "rclone serve sftp no longer writes the cut-off upload over the file";
        EXPECT_EQ(stored, first.substr(0, stored.size())) << "what the cut-off upload had sent";
    } else {
        EXPECT_EQ(stored, second);
    }
}

// A stored file deleted or renamed in the drive. After a cut link rclone connects anew, but the operation
// that meets the dead connection before rclone has noticed the cut fails (rclone takes it from its pool and
// does not try again): whichever way each goes, the program that asked, the storage and the unmount agree. A
// server that stops answering fails both (the program that asked gets an I/O error), and the unmount names
// them: the rename by name, the delete, which rclone reports without one, by count.
TEST_F(DriveOnSftp, DeletesAndRenamesOfStoredFilesReachTheStorageOrAreNamedAsFailed) {
    for (const char* name : {"slett", "flytt", "slett-frosset", "flytt-frosset"})
        test::write_file(server.root() / name, name);
    ASSERT_EQ(mount(), Json("L:"));
    // Each pair is looked up while the link is whole: what may fail below is the delete and the rename alone.
    const auto look_up = [&](const std::string& suffix) {
        return std::filesystem::exists(point / ("slett" + suffix)) &&
               std::filesystem::exists(point / ("flytt" + suffix));
    };
    const auto act = [&](const std::string& suffix) {
        std::error_code deleted;
        std::error_code renamed;
        std::filesystem::remove(point / ("slett" + suffix), deleted);
        std::filesystem::rename(point / ("flytt" + suffix), point / ("flyttet" + suffix), renamed);
        return std::pair(deleted, renamed);
    };

    ASSERT_TRUE(look_up(""));
    proxy.cut();
    proxy.restore();
    const auto [deleted, renamed] = act("");
    EXPECT_TRUE(!deleted || deleted == std::errc::io_error) << deleted.message();
    EXPECT_TRUE(!renamed || renamed == std::errc::io_error) << renamed.message();
    EXPECT_EQ(std::filesystem::exists(server.root() / "slett"), bool(deleted));
    EXPECT_EQ(std::filesystem::exists(server.root() / "flyttet"), !renamed);

    ASSERT_TRUE(look_up("-frosset"));
    server.freeze();
    const auto [frozen_delete, frozen_rename] = act("-frosset");
    server.thaw();
    EXPECT_EQ(frozen_delete, std::errc::io_error);
    EXPECT_EQ(frozen_rename, std::errc::io_error);
    const auto answer = unmount();
    const std::string unmounted = "Koblet fra L:, men rclone meldte feil: ";
    ASSERT_TRUE(!answer && answer.error().starts_with(unmounted) && answer.error().ends_with("."));
    const std::string detail =
        answer.error().substr(unmounted.size(), answer.error().size() - unmounted.size() - 1);
    const int other_failures = deleted ? 2 : 1;
    EXPECT_EQ(detail, "nytt navn nådde ikke lagringen: " + std::string(renamed ? "flytt, " : "") +
                          "flytt-frosset; " + std::to_string(other_failures) +
                          (other_failures == 1 ? " annen handling" : " andre handlinger") +
                          " i disken feilet");
    EXPECT_EQ(unmount_row(), "L:|" + detail + "|not ok");
    EXPECT_EQ(test::read_file(server.root() / "flytt-frosset"), "flytt-frosset")
        << "the rename never reached it";
}

// An upload cut off in its middle, by a cut link or a server that stopped answering, leaves its part on the
// storage under the file's name, and rclone's own attempt to remove it goes the same way. rclone then
// forgets it: a file deleted or renamed in the drive before another upload of it has gone through stays on
// the storage under its old name, on every server. The unmount names it.
struct CutOff {
    bool freeze;  // else the link is cut
    bool rename;  // else the file is deleted

    friend void PrintTo(const CutOff& c, std::ostream* out) {
        *out << (c.freeze ? "frozen" : "cut") << ", " << (c.rename ? "renamed" : "deleted");
    }
};

class DriveCutOffOnSftp : public DriveOnSftp, public ::testing::WithParamInterface<CutOff> {};

TEST_P(DriveCutOffOnSftp, AFileDeletedOrRenamedAfterItsUploadWasCutOffIsNamedAsLeftOnTheStorage) {
    const auto [freeze, rename] = GetParam();
    const std::string content(4 * kMiB, 'x');
    ASSERT_EQ(mount(), Json("L:"));
    // Once a quarter of the file has gone, whatever the machine's speed.
    if (freeze) {
        proxy.hold_after(kMiB);
    } else {
        proxy.cut_after(kMiB);
    }
    test::write_file(point / "fil", content);
    ASSERT_TRUE(proxy.wait_tripped(120s));
    if (freeze) {
        server.freeze();
        proxy.restore();
    }
    ASSERT_TRUE(wait_for_line("fil: vfs cache: failed to upload try #1"));
    // Before the link is back, so that no second upload starts first.
    if (rename) {
        std::filesystem::rename(point / "fil", point / "ny");
    } else {
        std::filesystem::remove(point / "fil");
    }
    if (freeze) {
        server.thaw();
    } else {
        proxy.restore();
    }

    const std::string detail = std::string("avbrutt opplasting kan ligge igjen på lagringen: fil") +
                               (rename ? " (nytt navn)" : " (slettet)");
    EXPECT_EQ(unmount(), fail("Koblet fra L:, men rclone meldte feil: " + detail + "."));
    EXPECT_EQ(unmount_row(), "L:|" + detail + "|not ok");
    EXPECT_TRUE(std::filesystem::exists(server.root() / "fil")) << "rclone no longer leaves the part behind";
    if (rename) {
        EXPECT_EQ(test::read_file(server.root() / "ny"), content);
    }
}

INSTANTIATE_TEST_SUITE_P(Trouble, DriveCutOffOnSftp,
                         ::testing::Values(CutOff{false, false}, CutOff{false, true}, CutOff{true, false},
                                           CutOff{true, true}),
                         [](const ::testing::TestParamInfo<CutOff>& info) {
                             return std::string(info.param.freeze ? "Frozen" : "Cut") +
                                    (info.param.rename ? "Rename" : "Delete");
                         });

TEST_F(MountTest, RcloneEndingBeforeTheDriveAnswersGivesItsLastErrorLine) {
    sign_in_without_server();
    test::FakeRclone fake(scratch / "calls");
    const struct {
        const char* output;
        std::string answer;
    } cases[] = {
        {"ERROR : mount failed  \n", "ERROR : mount failed"},
        {"a: Cannot reach the server\nb: mount FAILED\t\nc: alt vel\n", "b: mount FAILED"},
        {"NOTICE: ferdig\n   \n\n", "Monteringen stoppet uventet."},
    };
    for (const auto& c : cases) {
        fake.answer("", c.output, "1");
        EXPECT_EQ(mount(), fail(c.answer)) << c.output;
        EXPECT_EQ(current_mount_drive(app), std::nullopt);
    }
    EXPECT_TRUE(emitter.wait_for("mount-done", std::size(cases)));
    for (const Json& line : emitter.payloads("mount-log")) EXPECT_FALSE(line.get<std::string>().empty());
    EXPECT_EQ(emitter.payloads("mount-log").size(), 5u);
    EXPECT_TRUE(rows().empty());
}

TEST_F(MountTest, AMountThatNeverAnswersTimesOutAndLeavesNoRcloneBehind) {
    sign_in_without_server();
    test::FakeRclone fake(scratch / "calls");
    const auto pid_file = scratch / "pid";
    const auto sleeper = scratch / "sleeper";
    test::write_file(sleeper, "#!/bin/sh\necho $$ > \"" + pid_file.string() + "\"\nexec sleep 120\n");
    std::filesystem::permissions(sleeper, std::filesystem::perms::owner_all);
    ScopedEnv real("FAKE_RCLONE_REAL", sleeper.string());

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(mount(), fail("Tidsavbrudd ved montering."));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 14s) << "50 tests, 300 ms apart";
    const pid_t pid = std::stoi(test::read_file(pid_file));
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the rclone that never answered is gone";
    EXPECT_EQ(current_mount_drive(app), std::nullopt);
    EXPECT_TRUE(emitter.wait_for("mount-done"));
    EXPECT_TRUE(rows().empty());
}

TEST_F(MountTest, NoFreeLetterStartsNothing) {
    sign_in_without_server();
    test::FakeRclone fake(scratch / "calls");
    ASSERT_TRUE(save_mount_prefs(false, "A"));
    std::vector<std::filesystem::path> taken;
    for (const char letter : std::string("ALMNOPQRSTUVWYZ")) {
        const auto point = drives / std::string(1, letter);
        std::filesystem::create_directories(point);
        if (::mount("zorv-test", point.c_str(), "tmpfs", 0, "size=64k") != 0) {
            const int error = errno;
            for (const auto& mounted : taken) ::umount2(mounted.c_str(), MNT_DETACH);
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(error);
        }
        taken.push_back(point);
    }
    const auto answer = mount();
    for (const auto& mounted : taken) ::umount2(mounted.c_str(), MNT_DETACH);
    EXPECT_EQ(answer, fail("Ingen ledig diskbokstav."));
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(MountTest, AMountBaseUnderAVanishedWorkingFolderStillAnswersEveryStart) {
    // A relative mount base under a working folder that is gone: the letter's folder cannot be made absolute.
    // The start must still answer, and let the next one start.
    sign_in_without_server();
    test::FakeRclone fake(scratch / "calls");
    fake.answer("", "ERROR : cannot mount here\n", "1");
    ScopedEnv relative("ZORV_MOUNT_BASE", "drives");
    const auto previous = std::filesystem::current_path();
    std::filesystem::create_directories(scratch / "gone");
    std::filesystem::current_path(scratch / "gone");
    std::filesystem::remove(scratch / "gone");
    Result<Json> first = fail("");
    Result<Json> second = fail("");
    EXPECT_NO_THROW(first = mount());
    EXPECT_NO_THROW(second = mount());
    std::filesystem::current_path(previous);
    EXPECT_EQ(first, fail("ERROR : cannot mount here"));
    EXPECT_EQ(second, fail("ERROR : cannot mount here")) << "the first start let the next one begin";
    EXPECT_EQ(fake.calls().size(), 2u);
}

TEST_F(MountTest, WithoutAMountThereIsNothingToEnd) {
    EXPECT_EQ(current_mount_drive(app), std::nullopt);
    EXPECT_EQ(unmount(), Json(nullptr));
    stop_mount_silently(app);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(emitter.events().empty());
}

// What rclone 1.60 prints with -v about the files whose upload it cut off and what became of them, about a
// rename it could not make and about other operations that failed, as the history words it.
TEST(MountFailures, NamesWhatRcloneReportedFailingAndWhatBecameOfIt) {
    const std::string t = "2026/12/18 03:38:57 ";
    const std::string lost = "Update ReadFrom failed: connection lost";
    const std::string move = "Move: couldn't connect SSH: ssh: handshake failed: read tcp: i/o timeout";
    const struct {
        const char* what;
        std::vector<std::string> lines;
        std::string detail;
    } cases[] = {
        {"uploads that went through",
         {t + "INFO  : a: vfs cache: queuing for upload in 5s", t + "INFO  : a: Copied (new)",
          t + "INFO  : a: vfs cache: upload succeeded try #1",
          t + "ERROR : sftp://u@127.0.0.1:1/: Discarding closed SSH connection: EOF",
          t + "ERROR : /mnt/L: Unmounted rclone mount"},
         ""},
        {"a rewrite that cut the upload off, sent again",
         {t + "ERROR : mappe/a b.txt: Failed to copy: Update ReadFrom failed: context canceled",
          t + "INFO  : mappe/a b.txt: vfs cache: upload canceled",
          t + "INFO  : mappe/a b.txt: vfs cache: queuing for upload in 5s",
          t + "INFO  : mappe/a b.txt: vfs cache: upload succeeded try #1"},
         "opplasting avbrutt og sendt på nytt: mappe/a b.txt"},
        {"cut-off uploads, then the files deleted and renamed; one still waiting",
         {t + "ERROR : x: vfs cache: failed to upload try #1, will retry in 10s: " + lost,
          t + "INFO  : x: vfs cache: removed cache file as file deleted",
          t + "ERROR : y: vfs cache: failed to upload try #1, will retry in 10s: " + lost,
          t + "INFO  : y: vfs cache: renamed in cache to \"z\"",
          t + "INFO  : z: vfs cache: upload succeeded try #2",
          t + "ERROR : w: vfs cache: failed to upload try #2, will retry in 20s: " + lost},
         "avbrutt opplasting kan ligge igjen på lagringen: x (slettet), y (nytt navn)"},
        {"a file cut off again after it was sent",
         {t + "INFO  : a: vfs cache: upload canceled", t + "INFO  : a: vfs cache: upload succeeded try #1",
          t + "INFO  : a: vfs cache: upload canceled"},
         ""},
        {"a name that holds rclone's own words",
         {t + "INFO  : a: vfs cache: upload canceled: vfs cache: upload canceled",
          t + "INFO  : a: vfs cache: upload canceled: vfs cache: removed cache file as file deleted"},
         "avbrutt opplasting kan ligge igjen på lagringen: a: vfs cache: upload canceled (slettet)"},
        {"a rename rclone could not make, and a delete it reports without a name",
         {t + "ERROR : g0: Couldn't move: " + move, t + "ERROR : h0: File.Rename error: " + move,
          t + "ERROR : g0: Dir.Rename error: " + move, t + "ERROR : IO error: " + move,
          t + "ERROR : IO error: connection lost"},
         "nytt navn nådde ikke lagringen: g0; 1 annen handling i disken feilet"},
        {"lines without rclone's date, and lines that are not rclone's",
         {"ERROR : IO error: connection lost", "ERROR : IO error: connection lost", "IO error: x",
          "INFO  : : vfs cache: upload canceled"},
         "2 andre handlinger i disken feilet"},
    };
    for (const auto& c : cases) {
        MountFailures failures;
        for (const std::string& line : c.lines) failures.note(line);
        EXPECT_EQ(failures.detail(), c.detail) << c.what;
    }

    MountFailures many;
    for (int i = 0; i < 12; ++i) {
        many.note("INFO  : f" + std::to_string(i) + ": vfs cache: upload canceled");
        many.note("INFO  : f" + std::to_string(i) + ": vfs cache: upload succeeded try #1");
    }
    EXPECT_EQ(many.detail(),
              "opplasting avbrutt og sendt på nytt: f0, f1, f2, f3, f4, f5, f6, f7, f8, f9 og 2 til");
}

TEST_F(MountTest, NotSignedInIsRefusedBeforeAnythingStarts) {
    test::FakeRclone fake(scratch / "calls");
    EXPECT_EQ(mount(), fail("Ikke innlogget."));
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_FALSE(std::filesystem::exists(drives));
}

}  // namespace
}  // namespace zorv
