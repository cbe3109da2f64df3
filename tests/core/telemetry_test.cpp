/*
 * Tests error-report telemetry: the on/off flag file in the data folder, the report's JSON body,
 * and send_error_report. That function posts to a DevServer's "api" server and attaches a bearer
 * token from the stored session. When the token has a minute or less left, it first renews it
 * through the "auth" server. TelemetryTest gives each test a scratch APPDATA and in-memory
 * credentials. TelemetryReportTest adds a scripted DevServer and a clock pinned at kNow, so stored
 * expiries are counted from kNow. RenewalRaceTest makes the renewal slow and changes the session
 * while it is pending.
 */
#include "core/telemetry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/data_dir.hpp"
#include "core/session.hpp"
#include "support/devserver.hpp"
#include "support/memory_credentials.hpp"
#include "support/pinned_clock.hpp"
#include "support/scratch.hpp"

namespace zorv {
namespace {

using test::DevServer;
using test::ScopedEnv;
using test::ScratchDir;

// The pinned time in milliseconds. Stored expiries below are kNow plus or minus a margin.
constexpr std::int64_t kNow = 1'750'000'000'000;

// Fields in the order level, message, stack, context, route, all set. context is itself JSON text
// and is sent as an escaped string, not as a nested object.
const ErrorReport kReport{"error", "Kunne ikke laste", "at x (main.js:1)", R"({"cmd":"list_remote"})",
                          "/filer"};

class TelemetryTest : public ::testing::Test {
  protected:
    ScratchDir scratch;
    ScopedEnv appdata{"APPDATA", (scratch / "appdata").string()};
    test::MemoryCredentials credentials;

    // The flag file sits in the same karvelid data folder as the store.
    std::filesystem::path flag() const { return scratch / "appdata" / "karvelid" / "telemetry.flag"; }
};

class TelemetryReportTest : public TelemetryTest {
  protected:
    DevServer server;
    test::PinnedClock clock{kNow};

    // Saves a session whose only varying part is the access expiry. The tokens "stored-access" and
    // "stored-refresh" let tests tell stored tokens from renewed ones.
    void store_session(std::int64_t access_exp_ms) {
        StoredSession session{"stored-access", "stored-refresh",
                              SessionMeta{.access_exp_ms = access_exp_ms,
                                          .username = "kari",
                                          .email = std::nullopt,
                                          .tier = "medlem",
                                          .is_platform_owner = false,
                                          .box_remote = ":sftp,host=h,port=22,user=u,pass=p:"}};
        ASSERT_TRUE(save_session(session));
    }

    // The Authorization header of the one report the server received.
    std::optional<std::string> report_authorization() {
        const auto reports = server.requests("/api/telemetry/error");
        // Fails the test unless exactly one report arrived. The header of the first report is
        // still returned whenever there is at least one.
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() ? std::nullopt : test::header(reports[0], "Authorization");
    }
};

// The flag turns reports off only when its content, trimmed of surrounding white space, is exactly
// "off" in lower case. Other text, other letter cases, extra bytes and an empty file all leave
// reports on.
TEST_F(TelemetryTest, OnUnlessTheFlagReadsOff) {
    EXPECT_TRUE(telemetry_enabled()) << "no flag file";
    const std::pair<std::string, bool> cases[] = {
        {"off", false},   {"off\n", false},  {" \r\noff\t ", false}, {"on", true},
        {"Off", true},    {"OFF", true},     {"no", true},           {"", true},
        {"of\xff", true}, {"off\xff", true}, {"offf", true},
    };
    for (const auto& [content, enabled] : cases) {
        test::write_file(flag(), content);
        EXPECT_EQ(telemetry_enabled(), enabled) << content;
    }
}

// set_telemetry_enabled replaces the whole file with "on" or "off", dropping any earlier text.
TEST_F(TelemetryTest, SettingWritesOnOrOffWhole) {
    test::write_file(flag(), "off with more text");
    ASSERT_TRUE(set_telemetry_enabled(true));
    EXPECT_EQ(test::read_file(flag()), "on");
    ASSERT_TRUE(set_telemetry_enabled(false));
    EXPECT_EQ(test::read_file(flag()), "off");
    EXPECT_FALSE(telemetry_enabled());
}

// A directory at the flag's path makes the write fail. The error is a fixed prefix followed by the
// file system's own message.
TEST_F(TelemetryTest, AFlagThatCannotBeWrittenFailsWithTheFileSystemsText) {
    std::filesystem::create_directories(flag());  // a folder where the file should be
    auto stored = set_telemetry_enabled(false);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "Kunne ikke lagre telemetri-valg: Is a directory");
}

// telemetry_payload adds app, app_version and os itself and writes all keys in alphabetical order.
// Missing optional fields become null.
TEST(TelemetryPayload, KeysInAlphabeticalOrderTextsAsTheyCame) {
    // The second piece uses the delimiter j because its text contains `)"`, which would end a
    // plain raw string.
    EXPECT_EQ(
        telemetry_payload(kReport),
        R"({"app":"zorvfiles","app_version":"0.1.2","context":"{\"cmd\":\"list_remote\"}","level":"error",)"
        R"j("message":"Kunne ikke laste","os":"linux","route":"/filer","stack":"at x (main.js:1)"})j");
    EXPECT_EQ(telemetry_payload({"warn", "m", std::nullopt, std::nullopt, std::nullopt}),
              R"({"app":"zorvfiles","app_version":"0.1.2","context":null,"level":"warn","message":"m",)"
              R"("os":"linux","route":null,"stack":null})");
}

// Neither the report nor a token renewal reaches the server.
TEST_F(TelemetryReportTest, ReportsOffSendNothingAtAll) {
    store_session(0);  // expired: a report would renew it first
    test::write_file(flag(), "off\n");
    send_error_report(server.urls(), kReport);
    EXPECT_TRUE(server.requests().empty());
}

// With no stored session, the report goes to the "api" server at /api/telemetry/error, with
// telemetry_payload as body and a JSON content type. It carries no Authorization header, and no
// renewal is tried.
TEST_F(TelemetryReportTest, WithoutASessionTheReportCarriesNoToken) {
    send_error_report(server.urls(), kReport);
    const auto reports = server.requests("/api/telemetry/error");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["server"], "api");
    EXPECT_EQ(reports[0]["body"], telemetry_payload(kReport));
    EXPECT_EQ(test::header(reports[0], "Content-Type"), "application/json");
    EXPECT_EQ(test::header(reports[0], "Authorization"), std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u) << "no refresh without a session";
}

// 60'001 ms left is more than a minute, so the stored access token is used as is.
TEST_F(TelemetryReportTest, TheStoredTokenServesWhileItHasMoreThanAMinuteLeft) {
    store_session(kNow + 60'001);
    send_error_report(server.urls(), kReport);
    EXPECT_EQ(report_authorization(), "Bearer stored-access");
    EXPECT_TRUE(server.requests("/auth/refresh").empty());
}

// Exactly 60'000 ms left is not more than a minute, so a renewal comes first. The stored refresh
// token is posted to the "auth" server, and the renewed token serves the report. The session is
// saved with expiry kNow + 120 × 1000. The refresh_token in the answer is ignored and the stored
// one kept.
TEST_F(TelemetryReportTest, ATokenWithAMinuteOrLessLeftIsRenewedFirst) {
    store_session(kNow + 60'000);
    server.script("/auth/refresh", 200,
                  R"({"access_token":"renewed","expires_in":120,"refresh_token":"ignored"})");
    send_error_report(server.urls(), kReport);

    const auto refreshes = server.requests("/auth/refresh");
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0]["server"], "auth");
    EXPECT_EQ(refreshes[0]["body"], R"({"refresh_token":"stored-refresh"})");
    EXPECT_EQ(report_authorization(), "Bearer renewed");
    auto session = load_stored_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->access_token, "renewed");
    EXPECT_EQ(session->refresh_token, "stored-refresh");
    EXPECT_EQ(session->meta.access_exp_ms, kNow + 120'000);
}

// A lifetime whose end lies beyond the 64-bit range of milliseconds keeps the renewed token for as long as
// that range reaches: it is not renewed again before the next report. One that points as far into the past
// leaves it expired.
TEST_F(TelemetryReportTest, ARenewedLifetimeBeyondTheRangeStopsAtItsEnd) {
    // 9223372036854775 × 1000 = 9223372036854775000, which fits in int64, but adding kNow
    // (1'750'000'000'000) passes INT64_MAX, so the expiry is held at INT64_MAX. The full INT64_MAX
    // lifetime already overflows at × 1000, and INT64_MIN is held at INT64_MIN.
    const std::pair<std::string_view, std::int64_t> lifetimes[] = {
        {"9223372036854775", INT64_MAX},  // × 1000 fits; with the clock added it does not
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& [expires_in, expiry] : lifetimes) {
        server.reset();
        store_session(kNow);
        server.script("/auth/refresh", 200,
                      R"({"access_token":"renewed","expires_in":)" + std::string(expires_in) + "}", 2);
        send_error_report(server.urls(), kReport);
        auto session = load_stored_session();
        ASSERT_TRUE(session);
        EXPECT_EQ(session->meta.access_exp_ms, expiry) << expires_in;

        send_error_report(server.urls(), kReport);
        // An expiry of INT64_MAX stays valid, so the second report reuses the renewed token.
        // INT64_MIN is already expired, so that case renews twice. Either way the second report
        // carries "renewed".
        EXPECT_EQ(server.requests("/auth/refresh").size(), expiry == INT64_MAX ? 1u : 2u) << expires_in;
        const auto reports = server.requests("/api/telemetry/error");
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(test::header(reports[1], "Authorization"), "Bearer renewed") << expires_in;
    }
}

// Cases: a refused status, a non-JSON body, a non-string access_token, and an answer that is not
// an object. Each time the report is still sent, without Authorization, and the stored token and
// expiry are not changed.
TEST_F(TelemetryReportTest, AFailedRenewalSendsTheReportWithoutTokenAndKeepsTheSession) {
    const std::pair<int, std::string> refusals[] = {
        {401, R"({"access_token":"x"})"},
        {200, "not json"},
        {200, R"({"access_token":5})"},
        {200, R"(["x"])"},
    };
    for (const auto& [status, body] : refusals) {
        store_session(kNow);
        server.script("/auth/refresh", status, body);
        send_error_report(server.urls(), kReport);
        // The server is not reset between refusals, so the newest report is the last one in the
        // list.
        const auto reports = server.requests("/api/telemetry/error");
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(test::header(reports.back(), "Authorization"), std::nullopt) << body;
        auto session = load_stored_session();
        EXPECT_EQ(session->access_token, "stored-access") << body;
        EXPECT_EQ(session->meta.access_exp_ms, kNow) << body;
    }
}

// An empty access_token is taken as is, giving the header "Bearer " with nothing after it. Without
// expires_in, the expiry becomes kNow + 900'000 ms, fifteen minutes.
TEST_F(TelemetryReportTest, AnEmptyRenewedTokenIsUsedAndKept) {
    store_session(kNow - 1);
    server.script("/auth/refresh", 200, R"({"access_token":""})");
    send_error_report(server.urls(), kReport);
    EXPECT_EQ(report_authorization(), "Bearer ");
    auto session = load_stored_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->access_token, "");
    EXPECT_EQ(session->meta.access_exp_ms, kNow + 900'000);
}

// A renewed token of 1281 characters is too long for the credential store, as in the session
// tests. report_token still returns it, but the failed save leaves the old token stored.
TEST_F(TelemetryReportTest, ARenewedTokenTheStoreRefusesStillServesThisReport) {
    store_session(kNow);
    server.script("/auth/refresh", 200, R"({"access_token":")" + std::string(1281, 't') + R"("})");
    EXPECT_EQ(report_token(server.urls()), std::string(1281, 't'));
    EXPECT_EQ(load_stored_session()->access_token, "stored-access");
}

// A CR LF in the stored token would end the Authorization header and start another one. Rather
// than send such a header, no request of any kind is made.
TEST_F(TelemetryReportTest, AStoredTokenThatWouldSplitItsHeaderSendsNothing) {
    store_session(kNow + 600'000);
    StoredSession session = *load_stored_session();
    session.access_token = "a\r\nX-Injected: yes";
    ASSERT_TRUE(save_session(session));
    send_error_report(server.urls(), kReport);
    EXPECT_TRUE(server.requests().empty());
}

// A renewal that is still under way when the user signs out, or signs in anew (as someone else, or as the
// same user with new tokens), must not write the session it started from back over the newer state.
class RenewalRaceTest : public TelemetryReportTest {
  protected:
    // Sends a report whose token renewal takes a while, runs `meanwhile` once the server holds the renewal,
    // and waits for the report to end.
    template <class Meanwhile>
    void report_while(Meanwhile meanwhile) {
        // An expiry of kNow forces a renewal. The scripted refresh answer is held for 1500 ms,
        // long enough for `meanwhile` to run while it is pending.
        store_session(kNow);
        server.script("/auth/refresh", 200, R"({"access_token":"renewed","expires_in":600})", 1,
                      std::chrono::milliseconds(1500));
        std::thread report([this] { send_error_report(server.urls(), kReport); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls until the server has received the refresh request. The 20-second deadline keeps a
        // missing request from hanging the test.
        while (server.requests("/auth/refresh").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        meanwhile();
        report.join();
        EXPECT_EQ(report_authorization(), "Bearer renewed") << "the renewed token still serves this report";
    }

    // Another user's session. refresh and box_remote are parameters so a case can share one of
    // them with the stored session.
    static StoredSession other_login(std::string refresh, std::string box_remote) {
        return {"b-access", std::move(refresh),
                SessionMeta{.access_exp_ms = kNow + 900'000,
                            .username = "bjorn",
                            .email = "b@example.no",
                            .tier = "pluss",
                            .is_platform_owner = false,
                            .box_remote = std::move(box_remote)}};
    }

    // Meta is compared through its serialised text, which covers every field at once.
    static void expect_stored(const StoredSession& expected) {
        auto stored = load_stored_session();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->access_token, expected.access_token);
        EXPECT_EQ(stored->refresh_token, expected.refresh_token);
        EXPECT_EQ(serialize_session_meta(stored->meta), serialize_session_meta(expected.meta));
    }
};

// logout runs while the renewal is pending. Afterwards no session is stored, though the renewed
// token still serves the pending report.
TEST_F(RenewalRaceTest, ALogoutDuringTheRenewalStaysInForce) {
    report_while([] { logout(); });
    EXPECT_FALSE(load_stored_session()) << "the sign-out was undone";
}

TEST_F(RenewalRaceTest, ANewLoginDuringTheRenewalIsKept) {
    const StoredSession newer[] = {
        other_login("b-refresh", ":sftp,host=b,port=22,user=b,pass=q:"),
        // The same storage with new tokens, and new tokens' storage with the old refresh token: either
        // difference is another session.
        other_login("b-refresh", ":sftp,host=h,port=22,user=u,pass=p:"),
        other_login("stored-refresh", ":sftp,host=b,port=22,user=b,pass=q:"),
    };
    for (const StoredSession& session : newer) {
        report_while([&] { ASSERT_TRUE(save_session(session)); });
        expect_stored(session);
        // Clears the recorded requests, so the next round's report_authorization sees only that
        // round's single report.
        server.reset();
    }
}

// Only the report has a time limit; a server that does not answer costs the command about five seconds.
TEST_F(TelemetryReportTest, TheReportWaitsAtMostFiveSeconds) {
    // The report endpoint holds its answer for 60 s. send_error_report must give up after about
    // five seconds, checked here as at least 4.9 s and under 30 s.
    server.script("/api/telemetry/error", 200, "", 1, std::chrono::seconds(60));
    const auto start = std::chrono::steady_clock::now();
    send_error_report(server.urls(), kReport);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::seconds(30));
}

}  // namespace
}  // namespace zorv
