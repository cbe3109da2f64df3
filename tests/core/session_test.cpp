/*
 * Tests how the session is kept in the platform credential store. It covers the compact JSON form
 * of SessionMeta and its strict reader, saving and loading the three entries "access", "refresh"
 * and "meta", and the size limit that refuses a save before anything is written. It also covers
 * saves made from two threads, building a remote from the stored box_remote, and the load_session
 * and logout commands run through the dispatcher. SessionTest holds a test::MemoryCredentials for
 * the length of each test. SessionSave installs its own recording backend with
 * use_credential_backend and sets it back to nullptr at the end. The helpers stored and store_raw
 * reach single entries directly, so a test can inspect or damage one entry without going through
 * save_session.
 */
#include "core/session.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "support/memory_credentials.hpp"

namespace zorv {
namespace {

// Storage remote kept in the sample meta. Every require_remote result below is this exact text
// with the trimmed path appended directly after it.
const std::string kRemote = ":sftp,host=sftp.example.no,port=22,user=kari,pass=b2JzY3VyZWQ:";

// A session with every meta field filled: an email, an owner flag of true and a non-empty
// box_remote. Serialised output therefore shows each key with a non-null value, and the expiry is
// written as 1700000000000.
StoredSession sample_session() {
    return {"access-token", "refresh-token",
            SessionMeta{.access_exp_ms = 1'700'000'000'000,
                        .username = "kari",
                        .email = "kari@example.no",
                        .tier = "pluss",
                        .is_platform_owner = true,
                        .box_remote = kRemote}};
}

// Reads one entry straight from the store under CREDENTIAL_SERVICE. Any falsy result from
// credential_get, whether an absent entry or a failed read, comes back as the text "<missing>", so
// tests can compare it as a plain string.
std::string stored(std::string_view account) {
    auto entry = platform::credential_entry(CREDENTIAL_SERVICE, account);
    auto text = platform::credential_get(*entry);
    return text ? *text : "<missing>";
}

// Writes one entry directly, outside save_session and its three-entry order. This lets a test
// leave the store in states save_session would not produce, such as a meta that fails to parse or
// a lone refresh token.
void store_raw(std::string_view account, const std::string& text) {
    ASSERT_TRUE(platform::credential_set(*platform::credential_entry(CREDENTIAL_SERVICE, account), text));
}

// The credentials member is built before each test body and destroyed after it.
class SessionTest : public ::testing::Test {
  protected:
    test::MemoryCredentials credentials;
};

// The expected text shows the keys in the order access_exp_ms, username, email, tier,
// is_platform_owner, box_remote, with no spaces after ':' or ','.
TEST(SessionMetaJson, WritesTheSixKeysInFieldOrderWithoutWhiteSpace) {
    SessionMeta meta = sample_session().meta;
    meta.username = "kåre \"k\"\n";
    EXPECT_EQ(serialize_session_meta(meta),
              R"({"access_exp_ms":1700000000000,"username":"kåre \"k\"\n","email":"kari@example.no",)"
              R"("tier":"pluss","is_platform_owner":true,"box_remote":":sftp,host=sftp.example.no,port=22,)"
              R"(user=kari,pass=b2JzY3VyZWQ:"})");
    // A reset email is written as null rather than left out, and a negative expiry keeps its minus
    // sign. Only these fragments are searched for, since the rest of the text does not change.
    meta.email.reset();
    meta.access_exp_ms = -5;
    EXPECT_NE(serialize_session_meta(meta).find(R"("access_exp_ms":-5,)"), std::string::npos);
    EXPECT_NE(serialize_session_meta(meta).find(R"("email":null,)"), std::string::npos);
}

// Comparing the two serialised texts checks every field at once, including the optional email,
// without a field-by-field comparison of SessionMeta.
TEST(SessionMetaJson, ReadsWhatItWrites) {
    const SessionMeta meta = sample_session().meta;
    auto read = parse_session_meta(serialize_session_meta(meta));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(serialize_session_meta(*read), serialize_session_meta(meta));
}

// Each case is parsed on its own, and `reads` says whether it must succeed. Rules shown: email may
// be absent or null; unknown keys with nested values are skipped; key order, surrounding white
// space and an empty username don't matter. access_exp_ms must be a JSON integer in int64 range,
// so 1.0, 1e3, quoted "1" and 9223372036854775808 are refused while -9223372036854775808 is
// accepted. A missing username or box_remote, a repeated key, a wrongly typed value, trailing
// text, a second object, a non-object or empty input all fail.
TEST(SessionMetaJson, ReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // The last three keys, shared by most cases, so each case only varies what comes before them.
    const std::string tail = R"("tier":"medlem","is_platform_owner":false,"box_remote":"r:"})";
    const Case cases[] = {
        {"sound", R"({"access_exp_ms":1,"username":"u","email":"e",)" + tail, true},
        {"email missing", R"({"access_exp_ms":1,"username":"u",)" + tail, true},
        {"email null", R"({"access_exp_ms":1,"username":"u","email":null,)" + tail, true},
        {"extra key", R"({"extra":[1,{"x":2}],"access_exp_ms":1,"username":"u",)" + tail, true},
        {"keys in another order",
         R"({"box_remote":"r:","tier":"t","is_platform_owner":true,"username":"",)"
         R"("access_exp_ms":-9223372036854775808})",
         true},
        {"white space around",
         " \n\t"
         R"({"access_exp_ms":1,"username":"u",)" +
             tail + "\r\n ",
         true},
        {"fraction", R"({"access_exp_ms":1.5,"username":"u",)" + tail, false},
        {"whole fraction", R"({"access_exp_ms":1.0,"username":"u",)" + tail, false},
        {"exponent", R"({"access_exp_ms":1e3,"username":"u",)" + tail, false},
        {"above i64", R"({"access_exp_ms":9223372036854775808,"username":"u",)" + tail, false},
        {"expiry as text", R"({"access_exp_ms":"1","username":"u",)" + tail, false},
        {"box_remote missing", R"({"access_exp_ms":1,"username":"u","tier":"t","is_platform_owner":false})",
         false},
        {"username missing", R"({"access_exp_ms":1,)" + tail, false},
        {"duplicate key", R"({"access_exp_ms":1,"username":"u","username":"v",)" + tail, false},
        {"email a number", R"({"access_exp_ms":1,"username":"u","email":5,)" + tail, false},
        {"owner as text",
         R"({"access_exp_ms":1,"username":"u","tier":"t","is_platform_owner":"false","box_remote":"r:"})",
         false},
        {"trailing garbage", R"({"access_exp_ms":1,"username":"u",)" + tail + "x", false},
        {"two objects", R"({"access_exp_ms":1,"username":"u",)" + tail + "{}", false},
        {"not an object", R"([1,2])", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        auto meta = parse_session_meta(c.text);
        // When a case is refused, the reader's error text is added to the failure message, so a
        // wrongly refused case shows why.
        EXPECT_EQ(meta.has_value(), c.reads) << c.name << (meta ? "" : ": " + meta.error());
    }
    // cases[1] is "email missing". An absent email key reads back as std::nullopt.
    auto without_email = parse_session_meta(cases[1].text);
    ASSERT_TRUE(without_email);
    EXPECT_EQ(without_email->email, std::nullopt);
}

// Each part lands in its own entry: the tokens exactly as given, and the meta as exactly
// serialize_session_meta's text. load_stored_session joins the three back together.
TEST_F(SessionTest, SaveThenLoadGivesTheSessionBack) {
    ASSERT_TRUE(save_session(sample_session()));
    EXPECT_EQ(stored("access"), "access-token");
    EXPECT_EQ(stored("refresh"), "refresh-token");
    EXPECT_EQ(stored("meta"), serialize_session_meta(sample_session().meta));
    auto session = load_stored_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->access_token, "access-token");
    EXPECT_EQ(session->refresh_token, "refresh-token");
    EXPECT_EQ(serialize_session_meta(session->meta), serialize_session_meta(sample_session().meta));
}

TEST_F(SessionTest, ASessionIsAbsentWhenAnyEntryIsMissingOrMetaDoesNotRead) {
    // The full session is saved again each round, so exactly one entry is missing per round and
    // every other entry is present.
    for (const char* missing : {"access", "refresh", "meta"}) {
        ASSERT_TRUE(save_session(sample_session()));
        ASSERT_TRUE(platform::credential_delete(*platform::credential_entry(CREDENTIAL_SERVICE, missing)));
        EXPECT_FALSE(load_stored_session()) << missing;
    }
    ASSERT_TRUE(save_session(sample_session()));
    // The meta entry exists but has a fractional expiry, which parse_session_meta refuses. Both
    // load_stored_session and load_session then see no session at all.
    store_raw(
        "meta",
        R"({"access_exp_ms":1.5,"username":"u","tier":"t","is_platform_owner":false,"box_remote":"r:"})");
    EXPECT_FALSE(load_stored_session());
    EXPECT_EQ(load_session(), nullptr);
}

// Token contents are not checked: empty strings are saved and still load as a session.
TEST_F(SessionTest, EmptyTokensStillMakeASession) {
    StoredSession session = sample_session();
    session.access_token.clear();
    session.refresh_token.clear();
    ASSERT_TRUE(save_session(session));
    EXPECT_TRUE(load_stored_session());
}

// A text over the store's limit fails the save with its own step's text, and before anything is written: the
// stored session stays whole.
TEST_F(SessionTest, ATextOverTheLimitFailsAtItsOwnStepAndWritesNothing) {
    ASSERT_TRUE(save_session(sample_session()));
    const std::string meta_before = stored("meta");
    StoredSession next = sample_session();
    // A 1281-character access token is more than the store accepts. The error is prefixed with
    // "Keychain (" plus the account of the entry whose check failed.
    next.access_token = std::string(1281, 'a');
    auto saved = save_session(next);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Keychain (access): ")) << saved.error();

    // Each step makes the previous field valid again, so only one entry is too large at a time;
    // this shows the refresh and meta entries are checked as well.
    next.access_token = "new-access";
    next.refresh_token = std::string(1281, 'r');
    saved = save_session(next);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Keychain (refresh): ")) << saved.error();

    next.refresh_token = "new-refresh";
    // The username sits inside the meta JSON, so 1300 characters make the serialised meta too long
    // even though both tokens are now short.
    next.meta.username = std::string(1300, 'u');
    saved = save_session(next);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Keychain (meta): ")) << saved.error();

    // "new-access" and "new-refresh" were valid in the later attempts, yet neither reached the
    // store. Every size check passes before the first write happens.
    EXPECT_EQ(stored("access"), "access-token");
    EXPECT_EQ(stored("refresh"), "refresh-token");
    EXPECT_EQ(stored("meta"), meta_before);
}

// Records the order of writes and holds each one a moment, so two saves that were not kept apart would mix.
class SlowRecordingStore final : public platform::CredentialBackend {
  public:
    std::expected<std::string, std::string> read(const platform::CredentialEntry&) override {
        // Only writes are recorded here; reads just fail.
        return std::unexpected("not used");
    }
    std::expected<void, std::string> write(const platform::CredentialEntry& entry,
                                           std::string_view secret) override {
        // The sleep comes before the lock is taken. If save_session did not keep its saves apart,
        // the two threads' writes would interleave in `writes`.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(mutex);
        // The first character is "1" or "2" for the tokens, which tells the two saves apart, and
        // "{" for the meta JSON.
        writes.push_back(entry.account + "=" + std::string(secret.substr(0, 1)));
        return {};
    }
    std::expected<void, std::string> remove(const platform::CredentialEntry&) override { return {}; }

    std::mutex mutex;
    std::vector<std::string> writes;
};

// Two threads save different sessions, ten rounds of two saves each. Each save writes three
// entries, so 10 × 2 × 3 = 60 writes in all.
TEST(SessionSave, TwoSavesNeverInterleave) {
    SlowRecordingStore store;
    platform::use_credential_backend(&store);
    StoredSession first = sample_session();
    first.access_token = first.refresh_token = "1";
    first.meta.access_exp_ms = 1;
    StoredSession second = first;
    second.access_token = second.refresh_token = "2";
    for (int round = 0; round < 10; ++round) {
        auto a = std::async(std::launch::async, [&] { return save_session(first); });
        auto b = std::async(std::launch::async, [&] { return save_session(second); });
        ASSERT_TRUE(a.get());
        ASSERT_TRUE(b.get());
    }
    // Puts back the default backend; `store` is a local that ends with this test.
    platform::use_credential_backend(nullptr);
    ASSERT_EQ(store.writes.size(), 60u);
    // Writes are read in groups of three: access, refresh, then meta, with both tokens from the
    // same save. The meta writes both start with "{", so only their position after the matching
    // pair is checked.
    for (std::size_t i = 0; i < store.writes.size(); i += 3) {
        const char which = store.writes[i].back();
        EXPECT_EQ(store.writes[i], std::string("access=") + which);
        EXPECT_EQ(store.writes[i + 1], std::string("refresh=") + which);
        EXPECT_EQ(store.writes[i + 2], std::string("meta={"));
    }
}

// Only '/' is trimmed from both ends of the path. Backslashes, doubled inner slashes and spaces
// are kept as they are. Example: "/Bilder/2024/" becomes kRemote + "Bilder/2024", and an empty
// path or "//" gives kRemote alone.
TEST_F(SessionTest, RequireRemoteAppendsThePathWithoutItsEndSeparators) {
    ASSERT_TRUE(save_session(sample_session()));
    const std::pair<const char*, std::string> cases[] = {
        {"", kRemote},
        {"//", kRemote},
        // A "\" is part of a name, also at the ends.
        {"\\", kRemote + "\\"},
        {"/\\//", kRemote + "\\"},
        {"/Bilder/2024/", kRemote + "Bilder/2024"},
        {"\\/Bilder\\2024\\", kRemote + "\\/Bilder\\2024\\"},
        {"a//b", kRemote + "a//b"},
        {" a b ", kRemote + " a b "},
    };
    for (const auto& [path, expected] : cases) {
        // Each path here is accepted by RemotePath::parse, so the result is dereferenced directly.
        auto remote = require_remote(*RemotePath::parse(path));
        ASSERT_TRUE(remote) << path;
        EXPECT_EQ(*remote, expected) << path;
    }
}

TEST_F(SessionTest, RequireRemoteRefusesWithoutSessionOrStorage) {
    // With nothing stored, require_remote fails with the not-signed-in text.
    EXPECT_EQ(require_remote(*RemotePath::parse("x")).error(), "Ikke innlogget.");
    StoredSession session = sample_session();
    // A saved session with an empty box_remote gives a different error from require_remote.
    // load_session still returns the session, so the empty remote is refused only when a remote is
    // needed.
    session.meta.box_remote.clear();
    ASSERT_TRUE(save_session(session));
    EXPECT_EQ(require_remote(*RemotePath::parse("x")).error(),
              "Ingen lagringsplass tilknyttet — logg ut og inn igjen.");
    EXPECT_NE(load_session(), nullptr) << "an empty storage remote is still a session";
}

// Emitter that drops every event; these commands are judged only by their replies.
class NoEvents final : public Emitter {
  public:
    void emit(std::string_view, const Json&) override {}
};

// Runs one command through the dispatcher, as the pages and zorv-invoke do.
Result<Json> call(std::string_view name, const Json& payload = Json::object()) {
    NoEvents events;
    // A new one-thread runtime and app per call. The promise lets call wait the same way whether
    // the reply comes inline or from the runtime's thread.
    TaskRuntime runtime(1);
    App app(events, runtime);
    Dispatcher dispatcher(core_commands(), app);
    std::promise<Result<Json>> answered;
    Reply reply([&](Result<Json> answer) { answered.set_value(std::move(answer)); });
    // dispatch returns false for an unknown name. That becomes a failed Result instead of waiting
    // on a promise nothing would ever set.
    if (!dispatcher.dispatch(name, payload, reply)) return fail("not found");
    return answered.get_future().get();
}

// With no session, load_session answers null. Otherwise it answers username, email, tier and
// is_platform_owner only; the tokens, expiry and box_remote stay out of the answer.
TEST_F(SessionTest, LoadSessionAnswersUserInfoOrNull) {
    EXPECT_EQ(call("load_session").value(), nullptr);
    StoredSession session = sample_session();
    ASSERT_TRUE(save_session(session));
    EXPECT_EQ(to_json_text(call("load_session").value()),
              R"({"username":"kari","email":"kari@example.no","tier":"pluss","is_platform_owner":true})");
    session.meta.email.reset();
    session.meta.access_exp_ms = 0;  // long expired: still signed in
    ASSERT_TRUE(save_session(session));
    EXPECT_EQ(to_json_text(call("load_session").value()),
              R"({"username":"kari","email":null,"tier":"pluss","is_platform_owner":true})");
}

// logout answers null whether there is a full session, none, or only a stray refresh entry.
// Afterwards all three entries read as "<missing>" and require_remote sees no session.
TEST_F(SessionTest, LogoutRemovesEveryEntryAndNeverFails) {
    EXPECT_EQ(call("logout").value(), nullptr) << "no session at all";
    ASSERT_TRUE(save_session(sample_session()));
    EXPECT_EQ(call("logout").value(), nullptr);
    for (const char* account : {"access", "refresh", "meta"}) EXPECT_EQ(stored(account), "<missing>");
    EXPECT_EQ(require_remote(RemotePath::root()).error(), "Ikke innlogget.");

    store_raw("refresh", "only this one");
    EXPECT_EQ(call("logout").value(), nullptr) << "a partial session";
    EXPECT_EQ(stored("refresh"), "<missing>");
}

}  // namespace
}  // namespace zorv
