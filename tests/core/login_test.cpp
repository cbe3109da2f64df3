/*
 * Tests zorv_login against a scripted DevServer. The login posts the identifier and password to
 * the auth server, looks up storage credentials on the API server with the access token as a
 * Bearer header, passes the storage password to rclone obscure on standard input, and stores the
 * tokens and the session meta. The fixture points APPDATA at a scratch folder and sets up a
 * test::MemoryCredentials, a DevServer, a FakeRclone recording into scratch/calls, and a
 * PinnedClock at kNow, so expiry times are exact. Each failure has its own text, answers have size
 * and time limits, and nothing is stored unless every step succeeds.
 */
#include "core/login.hpp"

#include <gtest/gtest.h>

#include "support/devserver.hpp"
#include "support/fake_rclone.hpp"
#include "support/memory_credentials.hpp"
#include "support/pinned_clock.hpp"
#include "support/scratch.hpp"
#include "support/sftp_server.hpp"
#include "support/short_http_limits.hpp"

namespace zorv {
namespace {

using test::DevServer;
using test::FakeRclone;
using test::ScopedEnv;
using test::ScratchDir;

// The pinned clock in milliseconds; a stored expiry is kNow plus expires_in times 1000, so 600
// gives kNow + 600'000.
constexpr std::int64_t kNow = 1'750'000'000'000;

const std::string kTokens =
    R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":600,)"
    R"("user":{"username":"kari","email":"kari@example.no","tier":"pluss","is_platform_owner":true}})";
const std::string kStorage =
    R"({"host":"sftp.example.no","port":2222,"username":"box-kari","password":"storage pw"})";

// Runs the real rclone reveal on an obscured text, with RCLONE_CONFIG at an empty file in its own
// scratch folder. The "--" keeps an obscured value that starts with '-' from being read as an
// option. It returns rclone's standard output, which ends in a newline, or "<failed>" when the
// child cannot be run.
std::string reveal(const std::string& obscured) {
    ScratchDir scratch;
    test::write_file(scratch / "rclone.conf", "");
    auto output = platform::run_child({.program = ZORV_TEST_RCLONE,
                                       .args = {"reveal", "--", obscured},
                                       .env = {{"RCLONE_CONFIG", (scratch / "rclone.conf").string()}},
                                       .input = {}});
    return output ? output->stdout_bytes : "<failed>";
}

class LoginTest : public ::testing::Test {
  protected:
    ScratchDir scratch;
    // Declared after scratch, whose path it needs, so it is initialized later.
    ScopedEnv appdata{"APPDATA", (scratch / "appdata").string()};
    test::MemoryCredentials credentials;
    DevServer server;
    FakeRclone rclone{scratch / "calls", true};
    test::PinnedClock clock{kNow};

    Result<UserInfo> login(std::string_view identifier = "kari", std::string_view password = "hemmelig") {
        return zorv_login(server.urls(), identifier, password);
    }

    // The devserver answers the login and the storage lookup with these bodies.
    void answers(const std::string& tokens, const std::string& storage = kStorage) {
        server.script("/auth/login", 200, tokens);
        server.script("/api/me/storage", 200, storage);
    }

    // Parses the serialized meta back with the strict reader and returns one field as JSON text,
    // or "<no session>" when nothing is stored.
    std::string stored_meta_field(const char* key) {
        auto session = load_stored_session();
        if (!session) return "<no session>";
        auto json = parse_strict(serialize_session_meta(session->meta));
        return to_json_text((*json)[key]);
    }
};

TEST_F(LoginTest, SignsInAndStoresTheWholeSession) {
    answers(kTokens);
    // The identifier is trimmed to "kari", but the password keeps its trailing blank, as the
    // request body below shows.
    auto info = login("  kari  ", "hemmelig ");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(to_json_text(serialize_user_info(*info)),
              R"({"username":"kari","email":"kari@example.no","tier":"pluss","is_platform_owner":true})");

    const auto logins = server.requests("/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["server"], "auth");
    // An identifier without '@' is sent under the key username.
    EXPECT_EQ(logins[0]["body"], R"({"password":"hemmelig ","remember_me":true,"username":"kari"})");
    EXPECT_EQ(test::header(logins[0], "Content-Type"), "application/json");
    EXPECT_EQ(test::header(logins[0], "Authorization"), std::nullopt);
    const auto lookups = server.requests("/api/me/storage");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0]["server"], "api");
    EXPECT_EQ(lookups[0]["method"], "GET");
    EXPECT_EQ(test::header(lookups[0], "Authorization"), "Bearer acc-1");

    auto session = load_stored_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->access_token, "acc-1");
    EXPECT_EQ(session->refresh_token, "ref-1");
    // 600 seconds of expires_in becomes 600'000 milliseconds after the pinned clock.
    EXPECT_EQ(session->meta.access_exp_ms, kNow + 600'000);
    EXPECT_EQ(session->meta.username, "kari") << "the account's name, not the storage user's";
    // The remote has the form :sftp,host="…",port=…,user="…",pass="<obscured>":, so the obscured
    // password lies between this prefix and the closing two characters.
    const std::string prefix = R"(:sftp,host="sftp.example.no",port=2222,user="box-kari",pass=")";
    ASSERT_TRUE(session->meta.box_remote.starts_with(prefix)) << session->meta.box_remote;
    ASSERT_TRUE(session->meta.box_remote.ends_with("\":"));
    const std::string obscured =
        session->meta.box_remote.substr(prefix.size(), session->meta.box_remote.size() - prefix.size() - 2);
    // reveal must give back the original storage password, which shows that the obscured value was
    // stored whole.
    EXPECT_EQ(reveal(obscured), "storage pw\n");

    // The password went to rclone's standard input, never onto its command line.
    const auto calls = rclone.calls();
    ASSERT_EQ(calls.size(), 1u);
    // "obscure -" makes rclone read the password from standard input.
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"obscure", "-"}));
    EXPECT_EQ(calls[0].stdin_text, "storage pw");
}

TEST_F(LoginTest, AnIdentifierWithAtSignSendsTheEmailForm) {
    answers(kTokens);
    // Surrounding blanks, a tab among them, are trimmed, and the '@' selects the email key.
    ASSERT_TRUE(login(" kari@example.no\t", "pw"));
    EXPECT_EQ(server.requests("/auth/login")[0]["body"],
              R"({"email":"kari@example.no","password":"pw","remember_me":true})");
}

TEST_F(LoginTest, AgainstTheDevserversDemoAccount) {
    // No answers are scripted here, so the devserver's built-in demo account answers.
    auto info = zorv_login(server.urls(), "demo", "demo");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(to_json_text(serialize_user_info(*info)),
              R"({"username":"demo","email":"demo@zorv.test","tier":"medlem","is_platform_owner":false})");
    EXPECT_EQ(login("demo", "wrong").error(), "Feil e-post/brukernavn eller passord.");
}

TEST_F(LoginTest, EmptyInputIsRefusedBeforeAnyRequest) {
    // A non-breaking space counts as blank, so this identifier is empty after trimming; a password
    // must be truly empty to be refused.
    EXPECT_EQ(login(" \t\u00a0", "pw").error(), "Fyll inn e-post/brukernavn og passord.");
    EXPECT_EQ(login("kari", "").error(), "Fyll inn e-post/brukernavn og passord.");
    // Both refusals happen before any request is sent.
    EXPECT_TRUE(server.requests().empty());
    answers(kTokens);
    EXPECT_TRUE(login("kari", "   ")) << "a password of blanks is not empty";
}

TEST_F(LoginTest, RefusalsOfTheAuthenticationServer) {
    // Every status but 429 gives the wrong-credentials text, 500 and 302 included, so a server
    // error reads as a bad password.
    const std::pair<int, std::string> cases[] = {
        {401, "Feil e-post/brukernavn eller passord."},       {403, "Feil e-post/brukernavn eller passord."},
        {500, "Feil e-post/brukernavn eller passord."},       {302, "Feil e-post/brukernavn eller passord."},
        {429, "For mange forsøk — vent litt og prøv igjen."},
    };
    for (const auto& [status, text] : cases) {
        server.script("/auth/login", status, kTokens);
        EXPECT_EQ(login().error(), text) << status;
    }
    // After a refused login, no storage lookup is ever made.
    EXPECT_TRUE(server.requests("/api/me/storage").empty());
}

TEST_F(LoginTest, TokenAnswersThatDoNotServe) {
    // A body that is not JSON fails with the parse prefix; a non-object, a missing token, an empty
    // one or one that is not a string gives "no tokens".
    const std::pair<std::string, std::string> cases[] = {
        {"<html>oops</html>", "Kunne ikke tolke svar: "},
        {"", "Kunne ikke tolke svar: "},
        {R"({"access_token":"a"})", "Innlogging ga ingen tokens."},
        {R"({"access_token":"a","refresh_token":""})", "Innlogging ga ingen tokens."},
        {R"({"access_token":"","refresh_token":"r"})", "Innlogging ga ingen tokens."},
        {R"({"access_token":"a","refresh_token":5})", "Innlogging ga ingen tokens."},
        {R"(["access_token","refresh_token"])", "Innlogging ga ingen tokens."},
    };
    for (const auto& [body, text] : cases) {
        server.script("/auth/login", 200, body);
        auto result = login();
        ASSERT_FALSE(result) << body;
        EXPECT_TRUE(result.error().starts_with(text)) << body << " -> " << result.error();
    }
    EXPECT_TRUE(server.requests("/api/me/storage").empty());
}

TEST_F(LoginTest, ExpiryAndUserDefaults) {
    // Worked sums with kNow = 1'750'000'000'000: 9223372036854775 seconds are 9223372036854775000
    // ms, which fits, but the sum with kNow does not, so it is clamped to INT64_MAX;
    // 9223370286854775 gives exactly INT64_MAX - 807. On the negative side, -9223372036854776
    // seconds overflow alone, but adding kNow brings the sum back to -9'223'370'286'854'776'000.
    const std::pair<std::string, std::int64_t> expiries[] = {
        {R"({"access_token":"a","refresh_token":"r"})", kNow + 900'000},
        {R"({"access_token":"a","refresh_token":"r","expires_in":"600"})", kNow + 900'000},
        {R"({"access_token":"a","refresh_token":"r","expires_in":600.5})", kNow + 900'000},
        {R"({"access_token":"a","refresh_token":"r","expires_in":1e3})", kNow + 900'000},
        {R"({"access_token":"a","refresh_token":"r","expires_in":-60})", kNow - 60'000},
        // An absurd lifetime stops at the end of the 64-bit range it points to. What counts is the sum with
        // the clock: a product that leaves the range alone may come back into it.
        {R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775807})", INT64_MAX},
        {R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775})", INT64_MAX},
        {R"({"access_token":"a","refresh_token":"r","expires_in":9223370286854776})", INT64_MAX},
        {R"({"access_token":"a","refresh_token":"r","expires_in":9223370286854775})", INT64_MAX - 807},
        {R"({"access_token":"a","refresh_token":"r","expires_in":-9223372036854775808})", INT64_MIN},
        {R"({"access_token":"a","refresh_token":"r","expires_in":-9223373786854776})", INT64_MIN},
        {R"({"access_token":"a","refresh_token":"r","expires_in":-9223372036854776})",
         -9'223'370'286'854'776'000},
    };
    for (const auto& [tokens, expiry] : expiries) {
        answers(tokens);
        auto info = login();
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(load_stored_session()->meta.access_exp_ms, expiry) << tokens;
        // Without a user object, the name is empty, the email null, the tier "medlem" and the
        // owner flag false.
        EXPECT_EQ(to_json_text(serialize_user_info(*info)),
                  R"({"username":"","email":null,"tier":"medlem","is_platform_owner":false})");
    }
    // Fields of the wrong type fall back: the number 7 becomes "", and 1 is not taken as true. An
    // empty tier string is kept as given, not replaced by "medlem".
    answers(R"({"access_token":"a","refresh_token":"r",)"
            R"("user":{"username":7,"email":null,"tier":"","is_platform_owner":1}})");
    EXPECT_EQ(to_json_text(serialize_user_info(*login())),
              R"({"username":"","email":null,"tier":"","is_platform_owner":false})");
}

TEST_F(LoginTest, StorageLookupFailures) {
    // A failed lookup shows its status and reason phrase; a status without a known phrase shows
    // "<unknown status code>". Credentials with an empty or missing host, username or password, or
    // a null body, are incomplete.
    const std::tuple<int, std::string, std::string> cases[] = {
        {404, kStorage, "Kunne ikke koble til lagring (HTTP 404 Not Found)."},
        {401, kStorage, "Kunne ikke koble til lagring (HTTP 401 Unauthorized)."},
        {599, kStorage, "Kunne ikke koble til lagring (HTTP 599 <unknown status code>)."},
        {200, "not json", "Lagrings-svar: "},
        {200, R"({"host":"h","username":"u","password":""})", "Ufullstendige lagrings-creds fra server."},
        {200, R"({"host":"","username":"u","password":"p"})", "Ufullstendige lagrings-creds fra server."},
        {200, R"({"host":"h","password":"p"})", "Ufullstendige lagrings-creds fra server."},
        {200, "null", "Ufullstendige lagrings-creds fra server."},
    };
    for (const auto& [status, body, text] : cases) {
        server.script("/auth/login", 200, kTokens);
        server.script("/api/me/storage", status, body);
        auto result = login();
        ASSERT_FALSE(result) << body;
        EXPECT_TRUE(result.error().starts_with(text)) << body << " -> " << result.error();
    }
    // rclone is never started in any of these cases.
    EXPECT_TRUE(rclone.calls().empty()) << "rclone is not started without complete credentials";
}

TEST_F(LoginTest, StoragePortRules) {
    // A port that is absent or not an integer becomes 23, while integers such as -1 and 0 pass
    // through as given; fields made only of blanks count as present.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"host":"h","username":"u","password":"p"})", ",port=23,"},
        {R"({"host":"h","port":"22","username":"u","password":"p"})", ",port=23,"},
        {R"({"host":"h","port":22.0,"username":"u","password":"p"})", ",port=23,"},
        {R"({"host":"h","port":-1,"username":"u","password":"p"})", ",port=-1,"},
        {R"({"host":" ","port":0,"username":" ","password":" "})", ",port=0,"},
    };
    for (const auto& [storage, port] : cases) {
        answers(kTokens, storage);
        ASSERT_TRUE(login()) << storage;
        EXPECT_NE(load_stored_session()->meta.box_remote.find(port), std::string::npos)
            << storage << " -> " << load_stored_session()->meta.box_remote;
    }
}

TEST_F(LoginTest, RcloneFailuresAreTheLoginsAnswer) {
    // A second fake rclone whose answers are scripted below; the login's error is rclone's
    // standard error with its trailing newline removed, and an empty one stays empty.
    FakeRclone failing(scratch / "failing");
    answers(kTokens);
    failing.answer("", "", "1");
    EXPECT_EQ(login().error(), "") << "rclone's empty standard error, passed on as it is";
    answers(kTokens);
    failing.answer("", "Failed to obscure: reading stdin\n", "1");
    EXPECT_EQ(login().error(), "Failed to obscure: reading stdin");

    // With ZORV_RCLONE_DIR pointing at an empty folder, rclone cannot be started, and the error
    // carries the obscure prefix.
    ScopedEnv missing("ZORV_RCLONE_DIR", (scratch / "empty").string());
    answers(kTokens);
    EXPECT_TRUE(login().error().starts_with("rclone obscure feilet: "));
}

// rclone reads the password as one line: whatever it would lose is refused before it starts, and everything
// else reaches the storage remote whole.
TEST_F(LoginTest, AStoragePasswordRcloneWouldCutIsRefused) {
    // Refused: any line feed, or a carriage return at the very end; "cr\r\r" and "\r" end in one,
    // and "crlf\r\nx" holds a line feed.
    for (const char* password : {"two\nlines", "ends\n", "\n", "ends\r", "cr\r\r", "\r", "crlf\r\nx"}) {
        answers(kTokens, to_json_text(Json{{"host", "h"}, {"username", "u"}, {"password", password}}));
        auto result = login();
        ASSERT_FALSE(result) << password;
        EXPECT_TRUE(result.error().starts_with("rclone obscure feilet: ")) << result.error();
    }
    EXPECT_TRUE(rclone.calls().empty());

    // A carriage return that is not last, or blanks at either end, survive: reveal returns the
    // password followed by rclone's newline.
    for (const char* password : {"car\rriage", "\rfirst", " blanks\t "}) {
        answers(kTokens, to_json_text(Json{{"host", "h"}, {"username", "u"}, {"password", password}}));
        ASSERT_TRUE(login()) << password;
        const std::string remote = load_stored_session()->meta.box_remote;
        const std::string prefix = R"(:sftp,host="h",port=23,user="u",pass=")";
        EXPECT_EQ(reveal(remote.substr(prefix.size(), remote.size() - prefix.size() - 2)),
                  std::string(password) + "\n");
    }
}

// A refusal is decided by its status alone and its body is not read: one that is cut short, or never ends,
// is answered as a refusal, and at once. A success's body is read whole.
TEST_F(LoginTest, ARefusalsBodyIsNeverRead) {
    using std::chrono::seconds;
    // Each refusal promises 100 bytes but sends 4. With a 30-second hold it must still be answered
    // without waiting for the rest.
    for (const auto hold : {seconds(0), seconds(30)}) {
        const test::ScriptedAnswer cut{.body = "{\"er", .declared_length = 100, .hold = hold};
        auto refused = cut;
        refused.status = 401;
        server.script("/auth/login", refused);
        EXPECT_EQ(login().error(), "Feil e-post/brukernavn eller passord.");
        refused.status = 429;
        server.script("/auth/login", refused);
        EXPECT_EQ(login().error(), "For mange forsøk — vent litt og prøv igjen.");
        refused.status = 404;
        server.script("/auth/login", 200, kTokens);
        server.script("/api/me/storage", refused);
        EXPECT_EQ(login().error(), "Kunne ikke koble til lagring (HTTP 404 Not Found).");
    }
    // A 200 with a body cut short fails as a network error, because a success's body is read to
    // its end.
    server.script("/auth/login", test::ScriptedAnswer{.body = kTokens.substr(0, 10), .declared_length = 100});
    EXPECT_TRUE(login().error().starts_with("Nettverksfeil: ")) << "a success's body is read";
}

// A server that stops sending in the middle of a success's body fails the login instead of holding it.
TEST_F(LoginTest, ABodyThatNeverEndsFailsTheLogin) {
    // Answers are limited to two seconds, so the ten-minute hold below ends in a failure, not a
    // wait.
    test::ShortHttpLimits limits({.answer = std::chrono::seconds(2)});
    server.script("/auth/login", test::ScriptedAnswer{.body = kTokens.substr(0, 10),
                                                      .declared_length = 1000,
                                                      .hold = std::chrono::minutes(10)});
    auto result = login();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Nettverksfeil: ")) << result.error();
}

// A server that sends its answer a few bytes a second fails the step when the answer's time is up, however
// long it would go on sending.
TEST_F(LoginTest, AnAnswerThatDripsFailsAtItsDeadline) {
    test::ShortHttpLimits limits({.answer = std::chrono::seconds(2)});
    // At 3 bytes a second, kTokens, well over a hundred bytes, would take more than half a minute,
    // far past the two-second limit.
    server.script("/auth/login", test::ScriptedAnswer{.body = kTokens, .drip_bytes_per_second = 3});
    auto result = login();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Nettverksfeil: ")) << result.error();

    server.script("/auth/login", 200, kTokens);
    server.script("/api/me/storage", test::ScriptedAnswer{.body = kStorage, .drip_bytes_per_second = 3});
    result = login();
    ASSERT_FALSE(result);
    // A timed-out storage lookup gets its own prefix, and no session is stored.
    EXPECT_TRUE(result.error().starts_with("Lagrings-oppslag feilet: ")) << result.error();
    EXPECT_FALSE(load_stored_session());
}

// An answer is taken up to 1 MiB. A larger one fails its step as soon as it is known to be larger (by its
// announced length, or by what has come when it announces none), and is never held whole.
TEST_F(LoginTest, AnAnswerOverOneMebibyteFailsItsStep) {
    // Pads an answer to a total of size bytes; unsized sends it without an announced length, so
    // only the bytes received show that it is too large.
    const auto padded_to = [](const std::string& body, std::int64_t size, bool unsized = false) {
        return test::ScriptedAnswer{
            .body = body, .unsized = unsized, .padding = size - static_cast<std::int64_t>(body.size())};
    };
    const std::int64_t cap = 1 << 20;
    struct Case {
        test::ScriptedAnswer tokens;
        test::ScriptedAnswer storage;
        std::string_view refusal;  // empty: the login succeeds
    };
    // Exactly 1 MiB (1'048'576 bytes) in both answers succeeds; one byte more, announced or not,
    // fails the step it belongs to.
    const Case cases[] = {
        {padded_to(kTokens, cap), padded_to(kStorage, cap), ""},
        {padded_to(kTokens, cap + 1), padded_to(kStorage, 10), "Nettverksfeil: "},
        {padded_to(kTokens, 300'000'000), padded_to(kStorage, 10), "Nettverksfeil: "},
        {padded_to(kTokens, 300'000'000, true), padded_to(kStorage, 10), "Nettverksfeil: "},
        {padded_to(kTokens, 10), padded_to(kStorage, cap + 1, true), "Lagrings-oppslag feilet: "},
        {padded_to(kTokens, 10), padded_to(kStorage, 300'000'000), "Lagrings-oppslag feilet: "},
    };
    for (const Case& c : cases) {
        // Logging out and resetting the server between cases keeps a success in the first case
        // from leaving a session that the later checks would see.
        logout();
        server.reset();
        server.script("/auth/login", c.tokens);
        server.script("/api/me/storage", c.storage);
        auto result = login();
        if (c.refusal.empty()) {
            EXPECT_TRUE(result) << result.error();
            continue;
        }
        ASSERT_FALSE(result) << c.tokens.padding << " " << c.storage.padding;
        EXPECT_TRUE(result.error().starts_with(c.refusal)) << result.error();
        // Each size failure mentions the 1 MiB limit in its text.
        EXPECT_NE(result.error().find("1 MiB"), std::string::npos) << result.error();
        EXPECT_FALSE(load_stored_session());
    }
}

// A token goes out in a header line of its own: one that would end the line early, and add headers of the
// sender's choosing, is never sent.
TEST_F(LoginTest, ATokenThatWouldSplitItsHeaderIsNotSent) {
    // Carriage return plus line feed, a lone line feed, a lone carriage return, and a NUL byte in
    // the access token.
    const std::string tokens[] = {"a\r\nX-Injected: yes", "a\nX-Injected: yes", "a\rb",
                                  std::string("a\0b", 3)};
    for (const std::string& token : tokens) {
        server.script("/auth/login", 200,
                      to_json_text(Json{{"access_token", token}, {"refresh_token", "r"}}));
        auto result = login();
        ASSERT_FALSE(result);
        // The token is refused while the lookup request is being built, so the failure carries the
        // storage-lookup prefix and no request reaches the server.
        EXPECT_TRUE(result.error().starts_with("Lagrings-oppslag feilet: ")) << result.error();
    }
    EXPECT_TRUE(server.requests("/api/me/storage").empty());
}

TEST_F(LoginTest, NetworkFailures) {
    // An auth URL on port 1 of the loopback address, where the test expects no server to answer.
    ServerUrls nowhere{"http://127.0.0.1:1", server.urls().api_base_url};
    auto result = zorv_login(nowhere, "kari", "pw");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Nettverksfeil: ")) << result.error();
    // The network error carries a cause after its prefix.
    EXPECT_GT(result.error().size(), std::string("Nettverksfeil: ").size());

    server.script("/auth/login", 200, kTokens);
    result = zorv_login({server.urls().auth_base_url, "http://127.0.0.1:1"}, "kari", "pw");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Lagrings-oppslag feilet: ")) << result.error();
}

// Nothing is stored before the last step: every earlier failure leaves the earlier session as it was.
TEST_F(LoginTest, AFailedLoginLeavesTheEarlierSessionIntact) {
    // Three later logins fail at three different steps: the auth refusal, the storage lookup's
    // 500, and credentials with an empty password.
    answers(kTokens);
    ASSERT_TRUE(login());
    const std::string before = serialize_session_meta(load_stored_session()->meta);

    server.script("/auth/login", 401, "");
    EXPECT_FALSE(login());
    server.script("/auth/login", 200, R"({"access_token":"acc-2","refresh_token":"ref-2"})");
    server.script("/api/me/storage", 500, "");
    EXPECT_FALSE(login());
    answers(R"({"access_token":"acc-3","refresh_token":"ref-3"})",
            R"({"host":"h","username":"u","password":""})");
    EXPECT_FALSE(login());

    auto session = load_stored_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->access_token, "acc-1");
    EXPECT_EQ(session->refresh_token, "ref-1");
    EXPECT_EQ(serialize_session_meta(session->meta), before);
}

// A session the store would refuse any part of is refused before anything is written: the earlier session
// stays whole, never the new tokens beside the old user and storage.
TEST_F(LoginTest, ASessionTheStoreRefusesFailsWithTheStoresTextAndWritesNothing) {
    answers(kTokens);
    ASSERT_TRUE(login());
    const std::string before = serialize_session_meta(load_stored_session()->meta);

    // Each case puts the long text into one part of the session: the access token, the refresh
    // token or the user name. The error then names that part.
    const std::string too_long(1281, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {R"({"access_token":")" + too_long + R"(","refresh_token":"r"})", "Keychain (access): "},
        {R"({"access_token":"a","refresh_token":")" + too_long + R"("})", "Keychain (refresh): "},
        {R"({"access_token":"a","refresh_token":"r","user":{"username":")" + too_long + R"("}})",
         "Keychain (meta): "},
    };
    // After each refusal, the first login's tokens and meta are all still stored, none of them
    // mixed with the new ones.
    for (const auto& [tokens, refusal] : cases) {
        answers(tokens);
        auto result = login();
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(refusal)) << result.error();
        auto session = load_stored_session();
        ASSERT_TRUE(session);
        EXPECT_EQ(session->access_token, "acc-1") << refusal;
        EXPECT_EQ(session->refresh_token, "ref-1") << refusal;
        EXPECT_EQ(serialize_session_meta(session->meta), before) << refusal;
    }
}

}  // namespace
}  // namespace zorv
