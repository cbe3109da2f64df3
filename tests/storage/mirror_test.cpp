#include "storage/mirror.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "support/fake_rclone.hpp"
#include "support/invoke_session.hpp"
#include "support/memory_credentials.hpp"
#include "support/pending_answer.hpp"
#include "support/recording_emitter.hpp"
#include "support/scratch.hpp"
#include "support/sftp_server.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;

// Every file under `root` with its content, by its path relative to `root`.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            tree[entry.path().lexically_relative(root).string()] = test::read_file(entry.path());
    }
    return tree;
}

std::optional<ActivityRow> last_row() {
    auto rows = list_activity();
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
}

class MirrorTest : public ::testing::Test {
  protected:
    MirrorTest() { manage_app_state(app); }

    // A session whose storage nobody serves: enough for runs that never reach a server.
    void sign_in_without_server() {
        StoredSession session;
        session.access_token = "a";
        session.refresh_token = "r";
        session.meta = {.access_exp_ms = 1,
                        .username = "kari",
                        .email = std::nullopt,
                        .tier = "medlem",
                        .is_platform_owner = false,
                        .box_remote = ":sftp,host=127.0.0.1,port=9,user=kari,pass=hemmelig:"};
        ASSERT_TRUE(save_session(session));
    }

    Result<std::int32_t> run(bool dry_run) { return run_mirror(app, dry_run); }
    Result<Json> stop() {
        test::PendingAnswer answer;
        stop_mirror(app, answer.reply());
        return answer.get();
    }

    test::ScratchDir scratch;
    ScopedEnv appdata{"APPDATA", (scratch / "appdata").string()};
    ScopedEnv computer{"COMPUTERNAME", "KONTOR-PC"};
    test::MemoryCredentials credentials;
    test::RecordingEmitter emitter;
    TaskRuntime runtime{2};
    App app{emitter, runtime};
};

// The real rclone against a real SFTP server: the storage holds the mirror's own folder, a neighbour of it,
// another machine's mirror and a file at the root; only the mirror's own folder may change.
class RealMirrorTest : public MirrorTest {
  protected:
    void SetUp() override {
        test::write_file(server.root() / "Sync/KONTOR-PC/prosjekt/gammel.txt", "gammel");
        test::write_file(server.root() / "Sync/KONTOR-PC/prosjekt/a.txt", "utdatert");
        test::write_file(server.root() / "Sync/KONTOR-PC/annet/behold.txt", "nabo");
        test::write_file(server.root() / "Sync/ANNEN-PC/prosjekt/behold.txt", "annen maskin");
        test::write_file(server.root() / "rot.txt", "rot");
        test::write_file(source / "a.txt", "ny a");
        test::write_file(source / "under/b.txt", "b");
        test::write_file(source / "node_modules/x.js", "utelatt");
        test::write_file(source / "build/ut.o", "utelatt");
        test::store_session_for(server);
        ASSERT_TRUE(store_settings(source.string() + "/", {"node_modules/**", "build/**"}));
    }

    std::filesystem::path source = scratch / "kilde" / "prosjekt";
    test::SftpServer server{scratch / "storage"};
};

TEST_F(RealMirrorTest, ARealRunChangesOnlyItsOwnTarget) {
    auto before = tree_of(server.root());
    auto code = run(false);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);

    auto expected = before;
    expected.erase("Sync/KONTOR-PC/prosjekt/gammel.txt");
    expected["Sync/KONTOR-PC/prosjekt/a.txt"] = "ny a";
    expected["Sync/KONTOR-PC/prosjekt/under/b.txt"] = "b";
    EXPECT_EQ(tree_of(server.root()), expected);

    // The start line first, then rclone's lines, then the end, with the answer's code.
    const auto events = emitter.events();
    ASSERT_GE(events.size(), 3u);
    const std::string start = "▶ SPEILING: " + source.string() + "/ → Sync/KONTOR-PC/prosjekt";
    EXPECT_EQ(events.front(), (test::RecordingEmitter::Event{"mirror-log", start}));
    EXPECT_EQ(events.back(), (test::RecordingEmitter::Event{"mirror-done", 0}));
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].first, "mirror-log");
        EXPECT_EQ(events[i].second.get<std::string>().find("hemmelig"), std::string::npos);
    }

    const auto row = last_row();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->action, "sync");
    EXPECT_EQ(row->target, "prosjekt") << "a trailing separator does not hide the folder's name";
    EXPECT_TRUE(row->detail.starts_with("3 filer · ekte · ")) << row->detail;  // two copied, one deleted
    EXPECT_TRUE(row->ok);
}

TEST_F(RealMirrorTest, ADryRunLeavesTheStorageByteForByte) {
    const auto before = tree_of(server.root());
    auto code = run(true);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(tree_of(server.root()), before);
    EXPECT_EQ(emitter.payloads("mirror-log").front(),
              "▶ DRY-RUN: " + source.string() + "/ → Sync/KONTOR-PC/prosjekt");
    const auto row = last_row();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->detail.starts_with("2 filer · dry-run · ")) << row->detail;  // two would be copied
    EXPECT_TRUE(row->ok);
}

// Source names that cannot land under their own: on every server, beside a storage file of the name rclone
// would give one of them.
class MirrorNamesOnSftp : public RealMirrorTest {};

TEST_F(MirrorNamesOnSftp, ANameTheStorageWouldSpellOtherwiseStartsNothing) {
    const std::string tab_picture =
        "report\xE2\x90\x89"
        "final.txt";  // U+2409
    test::write_file(server.root() / "Sync/KONTOR-PC/prosjekt" / tab_picture, "theirs");
    // Excluded, so never sent: no refusal for these (the first two in folders the look skips, the third one
    // that rclone is asked about).
    ASSERT_TRUE(store_settings(source.string() + "/", {"node_modules/**", "build/**", "*.tmp"}));
    test::write_file(source / "node_modules/bad\x1b.js", "utelatt");
    test::write_file(source / "build/.zorv-0123456789abcdef.part", "utelatt");
    test::write_file(source / "under/bad\x1b.tmp", "utelatt");
    const auto before = tree_of(server.root());
    const struct {
        std::string name;
        std::string shown;
        const char* why;
    } cases[] = {
        {"report\tfinal.txt", "report\\tfinal.txt",
         " har tegn som lagringsplassen ville lagret under et annet navn"},
        {"under/ny\nlinje.txt", "under/ny\\nlinje.txt",
         " har tegn som lagringsplassen ville lagret under et annet navn"},
        {".zorv-0123456789abcdef.old", ".zorv-0123456789abcdef.old",
         " har samme form som programmets egne midlertidige navn"},
    };
    for (const auto& c : cases) {
        test::write_file(source / c.name, "mine");
        auto code = run(false);
        ASSERT_FALSE(code) << c.name;
        EXPECT_EQ(code.error(),
                  "«" + (source / c.shown).string() + "»" + c.why + " — speilingen ble ikke startet.");
        std::filesystem::remove(source / c.name);
    }
    EXPECT_EQ(tree_of(server.root()), before);
    EXPECT_TRUE(emitter.events().empty());
    EXPECT_FALSE(last_row());

    // What the excludes leave out does not keep the run from starting.
    auto code = run(true);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

// Twin names (the same letters composed and decomposed) and a link, which rclone passes over with a notice
// and an exit status of 0: the target lacks them, so the run fails and says which.
TEST_F(MirrorNamesOnSftp, TwinNamesAndLinksFailTheRunAndAreNamed) {
    test::write_file(source / "caf\xC3\xA9.txt", "composed");
    test::write_file(source / "cafe\xCC\x81.txt", "decomposed");
    test::write_file(source / "\xC3\x85ngstr\xC3\xB6m/a.txt", "composed");
    test::write_file(source / "A\xCC\x8Angstro\xCC\x88m/b.txt", "decomposed");
    std::filesystem::create_symlink("a.txt", source / "lenke");
    for (const bool dry_run : {true, false}) {
        auto code = run(dry_run);
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(*code, 2) << dry_run;
        const auto lines = emitter.payloads("mirror-log");
        const std::string last = lines.back().get<std::string>();
        EXPECT_TRUE(last.starts_with(dry_run ? "Ikke alt ville blitt speilet — rclone ville hoppet over: "
                                             : "Ikke alt ble speilet — rclone hoppet over: "))
            << last;
        // One of each twin (whichever rclone kept the other of) and the link.
        for (const char* part : {"caf", "ngstr", "lenke"}) EXPECT_TRUE(last.contains(part)) << last;
        EXPECT_EQ(std::ranges::count(last, ','), 2) << last;
        EXPECT_EQ(emitter.events().back(), (test::RecordingEmitter::Event{"mirror-done", 2}));
        const auto row = last_row();
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->detail.contains(" · hoppet over: ")) << row->detail;
        EXPECT_FALSE(row->ok);
    }
}

class FakeMirrorTest : public MirrorTest {
  protected:
    void SetUp() override {
        sign_in_without_server();
        ASSERT_TRUE(store_settings(source, {}));
    }

    std::string source = (scratch / "kilde" / "prosjekt").string();
    test::FakeRclone fake{scratch / "calls"};
};

TEST_F(FakeMirrorTest, WithoutExcludesTheVectorHasSevenArgumentsAndADryRunEight) {
    for (const bool dry_run : {false, true}) {
        ASSERT_TRUE(run(dry_run));
        std::vector<std::string> expected = {
            "sync",    source, ":sftp,host=127.0.0.1,port=9,user=kari:Sync/KONTOR-PC/prosjekt",
            "--stats", "1s",   "--stats-one-line",
            "-v"};
        if (dry_run) expected.emplace_back("--dry-run");
        const auto call = fake.calls().back();
        EXPECT_EQ(call.argv, expected);
        EXPECT_EQ(call.environ.at("RCLONE_SFTP_PASS"), "hemmelig")
            << "the password travels only in the environment";
    }
}

TEST_F(FakeMirrorTest, ExcludesFollowInTheirStoredOrder) {
    ASSERT_TRUE(store_settings("relativ/prosjekt", {"b/**", "-a", "*.tmp"}));
    ASSERT_TRUE(run(true));
    EXPECT_EQ(fake.calls().back().argv,
              (std::vector<std::string>{"sync", "./relativ/prosjekt",
                                        ":sftp,host=127.0.0.1,port=9,user=kari:Sync/KONTOR-PC/prosjekt",
                                        "--exclude", "b/**", "--exclude", "-a", "--exclude", "*.tmp",
                                        "--stats", "1s", "--stats-one-line", "-v", "--dry-run"}))
        << "a relative source gets ./ so rclone can never read it as a flag or a remote";
    EXPECT_EQ(emitter.payloads("mirror-log").front(),
              "▶ DRY-RUN: relativ/prosjekt → Sync/KONTOR-PC/prosjekt");
}

TEST_F(FakeMirrorTest, LinesAreTrimmedCountedOnceAndBlankOnesDropped) {
    fake.answer(
        "INFO  : a: Copied (new)\r\n"
        "   \n"
        "\n"
        "  x: Copied (replaced), y: Deleted\n"
        "z: Deleted\n"
        "NOTICE: w: Skipped copy as --dry-run is set (size 1)\n"
        "Skipped delete as --dry-run is set\n"
        "bad \xff byte\t \n",
        "ERROR : noe gikk galt\n", "3");
    auto code = run(false);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 3);

    auto lines = emitter.payloads("mirror-log");
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());             // the start line
    std::sort(lines.begin(), lines.end());  // standard output and standard error each keep their order only
    EXPECT_EQ(lines, (std::vector<Json>{
                         "  x: Copied (replaced), y: Deleted", "ERROR : noe gikk galt",
                         "INFO  : a: Copied (new)", "NOTICE: w: Skipped copy as --dry-run is set (size 1)",
                         "Skipped delete as --dry-run is set", "bad \xEF\xBF\xBD byte", "z: Deleted"}));
    EXPECT_EQ(emitter.events().back(), (test::RecordingEmitter::Event{"mirror-done", 3}));
    const auto row = last_row();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->detail.starts_with("4 filer · ekte · ")) << row->detail;
    EXPECT_FALSE(row->ok);
}

// Items rclone passes over (links, pipes, twin names) leave the target short, so the run is a failure
// whatever rclone's exit status: the last line and the row name them.
TEST_F(FakeMirrorTest, ARunThatLeftItemsOutFailsAndNamesThem) {
    const std::string notices =
        "NOTICE: link: Can't follow symlink without -L/--copy-links\n"
        "NOTICE: b/fifo: Can't transfer non file/directory\n"
        "NOTICE: caf\u00e9.txt: Duplicate object found in source - ignoring\n"
        "NOTICE: mappe: Duplicate directory found in source - ignoring\n";
    const struct {
        bool dry_run;
        const char* exit;
        int code;
        const char* line;
    } cases[] = {
        {false, "0", 2, "Ikke alt ble speilet — rclone hoppet over: b/fifo, café.txt, link, mappe"},
        {true, "0", 2,
         "Ikke alt ville blitt speilet — rclone ville hoppet over: b/fifo, café.txt, link, mappe"},
        {false, "3", 3, "Ikke alt ble speilet — rclone hoppet over: b/fifo, café.txt, link, mappe"},
    };
    for (const auto& c : cases) {
        fake.answer("", notices, c.exit);
        auto code = run(c.dry_run);
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(*code, c.code);
        const auto events = emitter.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], (test::RecordingEmitter::Event{"mirror-log", c.line}));
        EXPECT_EQ(events.back(), (test::RecordingEmitter::Event{"mirror-done", c.code}));
        const auto row = last_row();
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->detail.ends_with(" · hoppet over: b/fifo, café.txt, link, mappe")) << row->detail;
        EXPECT_FALSE(row->ok);
    }

    // Many are named up to ten, then counted.
    std::string many;
    for (int i = 10; i < 22; ++i)
        many += "NOTICE: f" + std::to_string(i) + ": Can't transfer non file/directory\n";
    fake.answer("", many, "0");
    ASSERT_TRUE(run(false));
    EXPECT_TRUE(last_row()->detail.ends_with(
        " · hoppet over: f10, f11, f12, f13, f14, f15, f16, f17, f18, f19 og 2 til"))
        << last_row()->detail;
}

TEST_F(FakeMirrorTest, AnEndWithoutExitCodeIsMinusOne) {
    fake.answer("", "", "signal");
    auto code = run(false);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, -1);
    EXPECT_EQ(emitter.events().back(), (test::RecordingEmitter::Event{"mirror-done", -1}));
    EXPECT_FALSE(last_row()->ok);
}

TEST_F(FakeMirrorTest, RefusalsStartNothingEmitNothingAndWriteNoRow) {
    struct Case {
        std::string source;
        std::optional<std::string> computer;
        std::string failure;
    };
    const Case cases[] = {
        {"   ", "KONTOR-PC", "Ingen kilde-mappe valgt. Sett den i Innstillinger."},
        {"", "KONTOR-PC", "Ingen kilde-mappe valgt. Sett den i Innstillinger."},
        {"/home/kari/a\\..", "KONTOR-PC",
         "Kilde-mappa kan ikke hete «.» eller «..». Velg mappa med sitt eget navn i Innstillinger."},
        {"/home/kari/prosjekt", " .. ",
         "Maskinnavnet kan ikke være «.» eller «..» når det blir mappenavn i lagringen."},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store_settings(c.source, {}));
        ScopedEnv computer_name("COMPUTERNAME", c.computer);
        EXPECT_EQ(run(false), fail(c.failure)) << c.source;
    }
    logout();
    ASSERT_TRUE(store_settings("/home/kari/prosjekt", {}));
    EXPECT_EQ(run(false), fail("Ikke innlogget."));
    {
        ScopedEnv no_rclone("ZORV_RCLONE_DIR", (scratch / "tom").string());
        sign_in_without_server();
        auto code = run(false);
        ASSERT_FALSE(code);
        EXPECT_TRUE(code.error().starts_with("Kunne ikke starte rclone: ")) << code.error();
    }
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(emitter.events().empty());
    EXPECT_FALSE(last_row());
}

TEST_F(FakeMirrorTest, TheTargetIsNamedAfterTheFolderRcloneReads) {
    const struct {
        const char* source;
        const char* folder;
    } cases[] = {
        // The root, which has no name of its own ("mappe"), is not run here: a run first looks through the
        // whole source for names that cannot land as they are, which for "/" is the whole machine.
        {"/home/kari/prosjekt/.", "prosjekt"},
        {"/home/kari/prosjekt/..", "kari"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store_settings(c.source, {}));
        ASSERT_TRUE(run(true)) << c.source;
        EXPECT_EQ(fake.calls().back().argv[1], c.source) << "the source goes to rclone as stored";
        EXPECT_EQ(fake.calls().back().argv[2],
                  std::string(":sftp,host=127.0.0.1,port=9,user=kari:Sync/KONTOR-PC/") + c.folder);
        EXPECT_EQ(last_row()->target, c.folder);
    }
}

// A stand-in rclone that prints one line, then waits to be stopped and says so on its way out.
class StoppableMirrorTest : public FakeMirrorTest {
  protected:
    void SetUp() override {
        FakeMirrorTest::SetUp();
        // The line goes out once the trap is in place, so the stop always finds it. The sleep leaves the
        // mirror lock (descriptor 3) to the stand-in alone, as rclone, which starts no program, has it.
        test::write_file(script,
                         "#!/bin/sh\n"
                         "sleep 60 >/dev/null 2>&1 3>&- &\n"
                         "pid=$!\n"
                         "trap 'kill $pid; echo \"INFO  : stoppet\"; exit 9' TERM\n"
                         "echo 'INFO  : a: Copied (new)'\n"
                         "wait\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    std::filesystem::path script = scratch / "stoppable";
    ScopedEnv real{"FAKE_RCLONE_REAL", script.string()};
};

TEST_F(StoppableMirrorTest, StopEndsTheRunThroughItsOwnStream) {
    EXPECT_EQ(stop(), Json(nullptr)) << "nothing to stop is no failure";
    auto running = std::async(std::launch::async, [&] { return run(false); });
    ASSERT_TRUE(emitter.wait_for("mirror-log", 2));

    EXPECT_EQ(
        run(true),
        fail("En speiling kjører allerede. Stopp den eller vent til den er ferdig før du starter en ny."));
    EXPECT_EQ(fake.calls().size(), 1u) << "the second run started no rclone";

    ASSERT_EQ(stop(), Json(nullptr)) << "the first run is still reachable";
    const auto code = running.get();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 9);
    const auto events = emitter.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].second, "INFO  : a: Copied (new)");
    EXPECT_EQ(events[2].second, "INFO  : stoppet") << "the lines after the stop still arrive";
    EXPECT_EQ(events[3], (test::RecordingEmitter::Event{"mirror-done", 9}));
    const auto row = last_row();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->detail.starts_with("1 filer · ekte · ")) << row->detail;
    EXPECT_FALSE(row->ok);

    // Over: a new run may start.
    fake.answer("", "", "0");
    ScopedEnv plain("FAKE_RCLONE_REAL", std::nullopt);
    EXPECT_EQ(run(true), 0);
}

// A program killed while its mirror runs leaves the run's rclone running. No second run may start on the same
// target until that rclone has ended.
TEST_F(FakeMirrorTest, ARunLeftByAKilledProgramKeepsTheNextOneOffUntilItsRcloneEnds) {
    // A stand-in rclone that notes its process id, then runs on without a word, as a sync of many files may.
    const auto pid_file = scratch / "sync.pid";
    const auto silent = scratch / "silent-sync";
    test::write_file(silent, "#!/bin/sh\necho $$ > \"" + pid_file.string() + ".new\"\nmv \"" +
                                 pid_file.string() + ".new\" \"" + pid_file.string() +
                                 "\"\nexec sleep 120\n");
    std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
    std::optional<ScopedEnv> real(std::in_place, "FAKE_RCLONE_REAL", silent.string());

    test::InvokeSession other(":sftp,host=127.0.0.1,port=9,user=kari,pass=hemmelig:", scratch.path());
    other.send(R"(run_mirror {"dryRun":false})");
    for (int i = 0; i < 600 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(std::filesystem::exists(pid_file)) << "the run's rclone did not start";
    const pid_t sync = std::stoi(test::read_file(pid_file));
    other.crash();

    real.reset();  // a run that starts from here gets a stand-in that answers at once
    EXPECT_EQ(
        run(false),
        fail("En speiling kjører allerede. Stopp den eller vent til den er ferdig før du starter en ny."));
    ASSERT_TRUE(test::process_running(sync)) << "the orphaned rclone ran all along";

    ASSERT_EQ(::kill(sync, SIGKILL), 0);
    for (int i = 0; i < 100 && test::process_running(sync); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(run(true), 0) << "once it has ended, a run starts";
}

TEST(MachineName, ComesFromTheEnvironmentThenTheSystem) {
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string system_name = host;
    std::replace(system_name.begin(), system_name.end(), '/', '-');
    const struct {
        std::optional<std::string> computer;
        std::optional<std::string> hostname;
        std::string name;
    } cases[] = {
        {" Kontor/PC\\2 ", "ignored", "Kontor-PC-2"},
        {"", "ignored", "PC"},  // set but empty is used as it is
        {"\t \n", std::nullopt, "PC"},
        {std::nullopt, "hjemme", "hjemme"},
        {"bad \xff", "hjemme", "hjemme"},
        {std::nullopt, std::nullopt, system_name.empty() ? "PC" : system_name},
    };
    for (const auto& c : cases) {
        ScopedEnv computer("COMPUTERNAME", c.computer);
        ScopedEnv hostname("HOSTNAME", c.hostname);
        EXPECT_EQ(machine_name(), c.name) << c.computer.value_or("(unset)");
    }
}

TEST(MirrorFolderName, IsTheLastComponent) {
    EXPECT_EQ(mirror_folder_name("/home/kari/prosjekt"), "prosjekt");
    EXPECT_EQ(mirror_folder_name("/home/kari/prosjekt//"), "prosjekt");
    EXPECT_EQ(mirror_folder_name("/home/kari/prosjekt/."), "prosjekt");
    EXPECT_EQ(mirror_folder_name("/home/kari/prosjekt/./"), "prosjekt");
    EXPECT_EQ(mirror_folder_name("/home/kari/prosjekt/.."), "kari");
    EXPECT_EQ(mirror_folder_name("prosjekt"), "prosjekt");
    EXPECT_EQ(mirror_folder_name("/"), "mappe");
    EXPECT_EQ(mirror_folder_name("//"), "mappe");
    EXPECT_EQ(mirror_folder_name("/home/\xff"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zorv
