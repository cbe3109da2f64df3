/*
 * Tests run_rclone and rclone_program: how a child's exit and standard error become a result,
 * which arguments, input and environment reach the child, and how a storage password inside a
 * connection-string remote is moved out of the arguments into RCLONE_SFTP_PASS. Most tests answer
 * through FakeRclone, which records each call's argv, standard input and environment. The last
 * test lists an SFTP server through a session stored for it.
 */
#include "core/rclone.hpp"

#include <gtest/gtest.h>

#include "core/session.hpp"
#include "core/text.hpp"
#include "support/fake_rclone.hpp"
#include "support/memory_credentials.hpp"
#include "support/scratch.hpp"
#include "support/sftp_server.hpp"

namespace zorv {
namespace {

using test::FakeRclone;
using test::ScopedEnv;
using test::ScratchDir;

class RcloneTest : public ::testing::Test {
  protected:
    ScratchDir scratch;
    // APPDATA points into the scratch directory, so the private empty configuration checked below
    // lands under scratch/appdata and never in the user's own profile.
    ScopedEnv appdata{"APPDATA", (scratch / "appdata").string()};
};

class FakeRcloneTest : public RcloneTest {
  protected:
    // Records every call under scratch/calls; answer sets what the fake prints on each stream and
    // how it ends.
    FakeRclone fake{scratch / "calls"};
};

TEST_F(FakeRcloneTest, ExitZeroIsSuccessWhateverStandardErrorSays) {
    fake.answer("[{\"Name\":\"a\"}]\n", "NOTICE: something\n", "0");
    auto output = run_rclone("lsjson", {"remote:"});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(*output, "[{\"Name\":\"a\"}]\n");
}

TEST_F(FakeRcloneTest, AnyOtherEndFailsWithTheTrimmedStandardError) {
    struct Case {
        const char* stderr_text;
        const char* exit;
        std::string failure;
    };
    // Whitespace-only standard error gives an empty message. Blank lines and spaces at both ends
    // go, but an inner newline stays. A byte that is not valid UTF-8 comes back replaced. An end
    // by signal fails like a non-zero exit.
    const Case cases[] = {
        {"", "1", ""},
        {"  \n", "1", ""},
        {"Failed to lsjson: directory not found\n", "3", "Failed to lsjson: directory not found"},
        {"\n line one\nline two\n\n", "1", "line one\nline two"},
        {"bad \xff byte\n", "1", "bad \xEF\xBF\xBD byte"},
        {"killed\n", "signal", "killed"},
    };
    for (const Case& c : cases) {
        fake.answer("ignored output", c.stderr_text, c.exit);
        auto output = run_rclone("lsjson", {"remote:"});
        ASSERT_FALSE(output) << c.exit;
        EXPECT_EQ(output.error(), c.failure) << c.exit;
    }
}

TEST_F(RcloneTest, AMissingProgramIsAStartFailureNotASidecarOne) {
    // The override directory is empty scratch, so no program is found and the run fails before any
    // child starts.
    ScopedEnv empty_dir("ZORV_RCLONE_DIR", scratch.path().string());
    auto output = run_rclone("lsjson", {"remote:"});
    ASSERT_FALSE(output);
    EXPECT_TRUE(output.error().starts_with("rclone lsjson feilet: ")) << output.error();
    // start_failure replaces the default prefix, which is otherwise built from the subcommand.
    auto staged =
        run_rclone("copyto", {"remote:a", "/tmp/a"}, {.start_failure = "rclone-nedlasting feilet: "});
    ASSERT_FALSE(staged);
    EXPECT_TRUE(staged.error().starts_with("rclone-nedlasting feilet: ")) << staged.error();
}

TEST_F(RcloneTest, WithoutOverrideRcloneIsBesideTheExecutable) {
    ScopedEnv no_override("ZORV_RCLONE_DIR", std::nullopt);
    auto program = rclone_program();
    ASSERT_TRUE(program) << program.error();
    // The expected path comes from /proc/self/exe, the running test binary's own file.
    EXPECT_EQ(*program, std::filesystem::read_symlink("/proc/self/exe").parent_path() / "rclone");
}

TEST_F(FakeRcloneTest, ArgumentsPassUnchangedAfterTheSubcommand) {
    // Spaces, an empty string, a flag, non-ASCII text and shell characters must all arrive byte
    // for byte, so nothing may quote, split or drop them.
    const std::vector<std::string> args = {"remote:a b/c", "", "--flag", "ærlig 🌙", "x;$(y)"};
    ASSERT_TRUE(run_rclone("copy", args, {.input = "standard input"}));
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> expected = {"copy"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(calls[0].argv, expected);
    EXPECT_EQ(calls[0].stdin_text, "standard input");
}

TEST_F(FakeRcloneTest, EveryChildReadsAnEmptyPrivateConfigurationAndNoneOfTheUsersVariables) {
    // A user's own rclone variables are set here. None may reach the child, and RCLONE_CONFIG is
    // replaced, not inherited.
    ScopedEnv user_config("RCLONE_CONFIG", "/home/someone/.config/rclone/rclone.conf");
    ScopedEnv user_flag("RCLONE_DRY_RUN", "true");
    ScopedEnv user_password("RCLONE_SFTP_PASS", "not-ours");
    ASSERT_TRUE(run_rclone("lsjson", {"remote:"}));
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& environ = calls[0].environ;
    ASSERT_TRUE(environ.contains("RCLONE_CONFIG"));
    const std::filesystem::path config = environ.at("RCLONE_CONFIG");
    EXPECT_EQ(config, scratch / "appdata" / "karvelid" / "rclone-empty.conf");
    EXPECT_EQ(std::filesystem::file_size(config), 0u);
    // Only the owner may read or write the empty configuration, mode 0600.
    EXPECT_EQ(std::filesystem::status(config).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(environ.contains("RCLONE_DRY_RUN"));
    EXPECT_FALSE(environ.contains("RCLONE_SFTP_PASS"));

    // Whatever was written into it before is gone before the next child starts.
    test::write_file(config, "[remote]\ntype = local\n");
    ASSERT_TRUE(run_rclone("lsjson", {"remote:"}));
    EXPECT_EQ(std::filesystem::file_size(config), 0u);
}

// The storage password never stands on a command line: it moves from the remote into the child's
// environment, read the way rclone reads a connection string.
TEST_F(FakeRcloneTest, TheStoragePasswordMovesIntoTheEnvironment) {
    struct Case {
        std::string arg;
        std::string passed;
        std::optional<std::string> password;
    };
    // The pass parameter is removed wherever it stands among the parameters. Text after the path
    // colon is kept even when it reads ",pass=b". A quoted value may hold commas and colons, and a
    // doubled quote stands for one quote. Paths without a leading colon and non-sftp backends pass
    // unchanged and set no variable.
    const Case cases[] = {
        {":sftp,host=h,port=22,user=u,pass=T0pS3cr3t:Bilder/a,pass=b",
         ":sftp,host=h,port=22,user=u:Bilder/a,pass=b", "T0pS3cr3t"},
        {":sftp,host=h,port=22,user=u,pass=T0pS3cr3t:", ":sftp,host=h,port=22,user=u:", "T0pS3cr3t"},
        {":sftp,pass=T0pS3cr3t,host=h:x", ":sftp,host=h:x", "T0pS3cr3t"},
        {":sftp,host=h,pass='a,b:''c':x", ":sftp,host=h:x", "a,b:'c"},
        {":sftp,host=h,user=u:", ":sftp,host=h,user=u:", std::nullopt},
        {"/home/kari/pass=x", "/home/kari/pass=x", std::nullopt},
        {":local,pass=x:", ":local,pass=x:", std::nullopt},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(run_rclone("lsjson", {c.arg})) << c.arg;
        const auto call = fake.calls().back();
        EXPECT_EQ(call.argv, (std::vector<std::string>{"lsjson", c.passed})) << c.arg;
        if (c.password) {
            EXPECT_EQ(call.environ.at("RCLONE_SFTP_PASS"), *c.password) << c.arg;
        } else {
            EXPECT_FALSE(call.environ.contains("RCLONE_SFTP_PASS")) << c.arg;
        }
    }
    // Both ends of a move name the storage: one password for both.
    ASSERT_TRUE(run_rclone("moveto", {":sftp,host=h,pass=P1:a", ":sftp,host=h,pass=P1:b"}));
    EXPECT_EQ(fake.calls().back().argv,
              (std::vector<std::string>{"moveto", ":sftp,host=h:a", ":sftp,host=h:b"}));
    // Two different passwords cannot share the one variable, so the call fails.
    EXPECT_FALSE(run_rclone("moveto", {":sftp,host=h,pass=P1:a", ":sftp,host=h,pass=P2:b"}));
}

TEST_F(FakeRcloneTest, AStorageRemoteRcloneCouldNotReadIsNotPassedOn) {
    // Each remote is refused with the sidecar prefix, and no child is started: one has no colon
    // after its parameters, one has an unclosed quote, and one has an empty parameter.
    for (const char* arg :
         {":sftp,host=h,pass=T0pS3cr3t", ":sftp,host=h,pass='T0pS3cr3t:", ":sftp,,pass=T0pS3cr3t:"}) {
        auto output = run_rclone("lsjson", {arg});
        ASSERT_FALSE(output) << arg;
        EXPECT_TRUE(output.error().starts_with("rclone-sidecar: ")) << output.error();
    }
    EXPECT_TRUE(fake.calls().empty());
}

// The real rclone against a real SFTP server, the storage remote taken from a stored session.
TEST_F(RcloneTest, ListsARealStorageWithThePasswordOnlyInTheEnvironment) {
    test::MemoryCredentials credentials;
    test::SftpServer server(scratch / "storage");
    test::write_file(server.root() / "Bilder" / "fjell.png", "png");
    test::store_session_for(server);
    FakeRclone recording(scratch / "calls", true);

    auto remote = require_remote(*RemotePath::parse("/Bilder/"));
    ASSERT_TRUE(remote) << remote.error();
    auto listing = run_rclone("lsjson", {*remote});
    ASSERT_TRUE(listing) << listing.error();
    auto entries = parse_json(*listing);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0]["Name"], "fjell.png");

    // A missing folder fails with rclone's own standard error, which holds its "directory not
    // found" text.
    auto missing = run_rclone("lsjson", {*require_remote(*RemotePath::parse("nowhere"))});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("directory not found"), std::string::npos) << missing.error();

    const auto calls = recording.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Taken from the first recorded call. It must be non-empty and must appear in no argument of
    // either call, and the same holds for the server's plain password and for any pass= parameter.
    const std::string obscured = calls[0].environ.at("RCLONE_SFTP_PASS");
    EXPECT_FALSE(obscured.empty());
    EXPECT_FALSE(test::any_argument_contains(calls, obscured));
    EXPECT_FALSE(test::any_argument_contains(calls, server.password()));
    EXPECT_FALSE(test::any_argument_contains(calls, "pass="));
}

}  // namespace
}  // namespace zorv
