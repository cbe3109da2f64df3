// The storage remote as a login builds it from what the API server sends: whatever the host or the user
// name holds, it names that host and that user and nothing else, and the storage password never shows in a
// failure or on a command line.
#include <gtest/gtest.h>

#include "core/login.hpp"
#include "storage/listing.hpp"
#include "storage/storage_fixture.hpp"
#include "support/devserver.hpp"

namespace zorv {
namespace {

class StorageRemoteOnSftp : public test::StorageTest {
  protected:
    test::SftpServer server{scratch / "storage"};
    test::DevServer devserver;

    // Signs in through the devserver, which hands out these storage credentials.
    void sign_in(const std::string& host, int port, const std::string& user) {
        devserver.script("/auth/login", 200,
                         R"({"access_token":"a","refresh_token":"r","user":{"username":"kari"}})");
        devserver.script(
            "/api/me/storage", 200,
            to_json_text(
                Json{{"host", host}, {"port", port}, {"username", user}, {"password", server.password()}}));
        auto signed_in = zorv_login(devserver.urls(), "kari", "pw");
        ASSERT_TRUE(signed_in) << signed_in.error();
    }

    std::string obscured_password() const {
        const std::string remote = load_stored_session()->meta.box_remote;
        const std::size_t at = remote.find(",pass=\"");
        return remote.substr(at + 7, remote.size() - at - 7 - 2);
    }
};

TEST_F(StorageRemoteOnSftp, ServerTextsCanNeitherEndAValueNorAddOne) {
    test::write_file(server.root() / "a.txt", "a");
    const std::string port = std::to_string(server.port());
    const struct {
        std::string host;
        std::string user;
        bool reaches_the_storage;
    } cases[] = {
        {"127.0.0.1", server.user(), true},
        // Unquoted, the last of two user parameters wins: this logged in as the real account.
        {"127.0.0.1", "nobody,user=" + server.user(), false},
        // Unquoted, ":" ended the parameters: the password stood in the path, and rclone printed it. Whole,
        // the name reaches the server, and sshd reads "name:style" as the account with an authentication
        // style.
        {"127.0.0.1", server.user() + ":x", server.kind() == test::SftpServerKind::OpenSsh},
        {"127.0.0.1", "q\"u,x=1", false},
        // Unquoted, this set the port to the real server's.
        {"127.0.0.1,port=" + port, server.user(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " / " + c.user);
        // The host's own port, when it carries one, is closed.
        sign_in(c.host, c.host.contains(",port=") ? 1 : server.port(), c.user);
        const std::string obscured = obscured_password();
        test::FakeRclone recording(scratch / ("calls-" + std::to_string(&c - cases)), true);

        auto listed = list_remote("");
        if (c.reaches_the_storage) {
            ASSERT_TRUE(listed) << listed.error();
            ASSERT_EQ(listed->size(), 1u);
            continue;
        }
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().find(obscured), std::string::npos) << listed.error();
        EXPECT_EQ(listed.error().find(server.password()), std::string::npos) << listed.error();
        const auto calls = recording.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(test::any_argument_contains(calls, obscured));
        EXPECT_FALSE(test::any_argument_contains(calls, "pass="));
        EXPECT_EQ(calls[0].environ.at("RCLONE_SFTP_PASS"), obscured);
    }
}

// Remotes stored before the values were quoted still reach the storage (the fixture's remote is of that
// form).
TEST_F(StorageRemoteOnSftp, ARemoteStoredUnquotedStillReads) {
    test::write_file(server.root() / "a.txt", "a");
    const std::string remote = server.box_remote();
    ASSERT_TRUE(remote.starts_with(":sftp,host=127.0.0.1,")) << remote;
    test::store_session_with_remote(remote);
    auto listed = list_remote("");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace zorv
