// A whole sign-in with real parts: the devserver's demo account with a real SFTP storage, the real rclone
// (placed beside this test, as beside the program) and the real keyring (scripts/with-keyring).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json.hpp"
#include "core/login.hpp"
#include "core/rclone.hpp"
#include "core/session.hpp"
#include "support/devserver.hpp"
#include "support/fake_rclone.hpp"
#include "support/scratch.hpp"

namespace zorv {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

TEST(LoginOnTheRealKeyring, SignInListTheStorageAndSignOut) {
    if (std::getenv("ZORV_KEYRING_DAEMON_PID") == nullptr) GTEST_FAIL() << "run under scripts/with-keyring";
    ScratchDir scratch;
    ScopedEnv appdata("APPDATA", (scratch / "appdata").string());
    test::write_file(scratch / "storage" / "Sync" / "notat.txt", "hei");
    test::DevServer server({"--storage", (scratch / "storage").string()});

    ASSERT_EQ(load_session(), nullptr);
    auto info = zorv_login(server.urls(), "demo@zorv.test", "demo");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(to_json_text(load_session()),
              R"({"username":"demo","email":"demo@zorv.test","tier":"medlem","is_platform_owner":false})");

    // The storage remote the login stored reaches the real storage through the real rclone.
    auto remote = require_remote(*RemotePath::parse("Sync"));
    ASSERT_TRUE(remote) << remote.error();
    auto listing = run_rclone("lsjson", {*remote});
    ASSERT_TRUE(listing) << listing.error();
    auto entries = parse_json(*listing);
    ASSERT_TRUE(entries && entries->size() == 1) << *listing;
    EXPECT_EQ((*entries)[0]["Name"], "notat.txt");

    logout();
    EXPECT_EQ(load_session(), nullptr);
    EXPECT_EQ(require_remote(*RemotePath::parse("Sync")).error(), "Ikke innlogget.");
}

// Both the login's rclone call and a storage call, recorded on their way to the real rclone: the storage
// password appears on neither command line, plain or obscured.
TEST(LoginOnTheRealKeyring, NoRcloneCommandLineCarriesTheStoragePassword) {
    if (std::getenv("ZORV_KEYRING_DAEMON_PID") == nullptr) GTEST_FAIL() << "run under scripts/with-keyring";
    ScratchDir scratch;
    ScopedEnv appdata("APPDATA", (scratch / "appdata").string());
    test::DevServer server({"--storage", (scratch / "storage").string()});
    test::FakeRclone recording(scratch / "calls", true);

    ASSERT_TRUE(zorv_login(server.urls(), "demo", "demo"));
    ASSERT_TRUE(run_rclone("mkdir", {*require_remote(*RemotePath::parse("Bilder"))}));
    EXPECT_TRUE(std::filesystem::is_directory(scratch / "storage" / "Bilder"));

    const auto calls = recording.calls();
    ASSERT_EQ(calls.size(), 2u);
    const std::string storage_password = calls[0].stdin_text;
    ASSERT_FALSE(storage_password.empty());
    const std::string obscured = calls[1].environ.at("RCLONE_SFTP_PASS");
    EXPECT_FALSE(test::any_argument_contains(calls, storage_password));
    EXPECT_FALSE(test::any_argument_contains(calls, obscured));
    EXPECT_NE(load_stored_session()->meta.box_remote.find(",pass=\"" + obscured + "\":"), std::string::npos)
        << "the stored remote keeps its full form";
}

}  // namespace
}  // namespace zorv
