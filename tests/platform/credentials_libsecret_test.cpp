// The system's credential store itself: gnome-keyring over the Secret Service, each test in a D-Bus session
// and keyring of its own (scripts/with-keyring).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/credentials.hpp"

namespace zorv::platform {
namespace {

class KeyringTest : public ::testing::Test {
  protected:
    CredentialEntry entry = *credential_entry("no.tessko.karvelid", "meta");

    void SetUp() override {
        // Never touch the keyring of whoever runs the tests.
        if (std::getenv("ZORV_KEYRING_DAEMON_PID") == nullptr)
            GTEST_FAIL() << "run under scripts/with-keyring";
    }

    // Ends the keyring's daemon and starts it again, unlocked, on the same bus with the same entries.
    static void restart_keyring() {
        ASSERT_EQ(std::system("'" ZORV_SOURCE_DIR "/scripts/with-keyring' --restart >/dev/null"), 0);
    }
};

TEST_F(KeyringTest, StoresReplacesReadsAndDeletes) {
    EXPECT_EQ(credential_get(entry).error(), "no such entry in the keyring");
    ASSERT_TRUE(credential_set(entry, "første"));
    using namespace std::string_literals;
    const std::string awkward = "{\"a\":\"b\"}\0after nul ærlig 🌙"s;
    ASSERT_TRUE(credential_set(entry, awkward));
    EXPECT_EQ(credential_get(entry).value_or("<failed>"), awkward);
    EXPECT_FALSE(credential_get(*credential_entry("no.tessko.karvelid", "access")));
    EXPECT_FALSE(credential_get(*credential_entry("another.service", "meta")));
    ASSERT_TRUE(credential_delete(entry));
    EXPECT_FALSE(credential_get(entry));
    EXPECT_EQ(credential_delete(entry).error(), "no such entry in the keyring");
}

// Several entries read in one exchange come back in the order asked, each with its own outcome: a missing
// one fails alone, and an entry of another service with the same account name is not taken for it.
TEST_F(KeyringTest, ReadsSeveralEntriesAtOnceEachWithItsOwnOutcome) {
    const CredentialEntry access = *credential_entry("no.tessko.karvelid", "access");
    const CredentialEntry refresh = *credential_entry("no.tessko.karvelid", "refresh");
    const CredentialEntry elsewhere = *credential_entry("another.service", "refresh");
    ASSERT_TRUE(credential_set(entry, "{\"meta\":1}"));
    ASSERT_TRUE(credential_set(access, "tilgang ærlig"));
    ASSERT_TRUE(credential_set(elsewhere, "not ours"));

    const CredentialEntry asked[] = {access, refresh, entry, access};
    const auto read = credential_get_all(asked);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].value_or("<failed>"), "tilgang ærlig");
    ASSERT_FALSE(read[1]);
    EXPECT_EQ(read[1].error(), "no such entry in the keyring");
    EXPECT_EQ(read[2].value_or("<failed>"), "{\"meta\":1}");
    EXPECT_EQ(read[3].value_or("<failed>"), "tilgang ærlig");
    EXPECT_TRUE(credential_get_all({}).empty());
}

// An entry of a locked keyring is never read around the lock: the read leaves it to libsecret, which asks
// for the keyring to be unlocked (here nobody can answer: no display for the prompt) and gets no secret.
TEST_F(KeyringTest, AnEntryOfALockedKeyringIsReadOnlyOnceUnlocked) {
    ASSERT_TRUE(credential_set(entry, "hemmelig"));
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path "
                          "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
              0);
    set_credential_timeout(std::chrono::seconds(10));
    const auto read = credential_get(entry);
    set_credential_timeout(DEFAULT_CREDENTIAL_TIMEOUT);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "the keyring is locked");
}

TEST_F(KeyringTest, TheSizeLimitHoldsHereToo) {
    EXPECT_TRUE(credential_set(entry, std::string(1280, 'x')));
    EXPECT_FALSE(credential_set(entry, std::string(1281, 'x')));
    EXPECT_EQ(credential_get(entry).value_or(""), std::string(1280, 'x'));
}

// A keyring that stops answering (here: its daemon stopped) must cost a bounded wait and a text, not a hang.
TEST_F(KeyringTest, AKeyringThatNeverAnswersFailsAtTheTimeOut) {
    ASSERT_TRUE(credential_set(entry, "before"));
    const pid_t daemon = static_cast<pid_t>(std::atoi(std::getenv("ZORV_KEYRING_DAEMON_PID")));
    set_credential_timeout(std::chrono::milliseconds(700));
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    auto read = credential_get(entry);
    const CredentialEntry both[] = {entry, *credential_entry("no.tessko.karvelid", "access")};
    auto read_both = credential_get_all(both);
    auto write = credential_set(entry, "during");
    auto removed = credential_delete(entry);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::kill(daemon, SIGCONT);
    set_credential_timeout(DEFAULT_CREDENTIAL_TIMEOUT);

    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "the keyring did not answer within 700 ms");
    for (const auto& one : read_both) {
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error(), "the keyring did not answer within 700 ms");
    }
    EXPECT_FALSE(write);
    EXPECT_FALSE(removed);
    EXPECT_LT(waited, std::chrono::seconds(15));
    // A call that gave up may still take effect once the keyring answers again; the keyring then works.
    ASSERT_TRUE(credential_set(entry, "after"));
    EXPECT_EQ(credential_get(entry).value_or("<failed>"), "after");
}

// A keyring that restarts while the program runs (gnome-keyring restarted, KeePassXC closed and opened again)
// takes none of this process's sessions with it into its new life: whatever the first call after the restart
// is, it works on the new keyring at once, as in a program started afresh.
TEST_F(KeyringTest, AKeyringThatRestartsIsUsedAfreshByTheFirstCallAfter) {
    const CredentialEntry access = *credential_entry("no.tessko.karvelid", "access");
    const CredentialEntry both[] = {entry, access};
    // Each call's outcome: the text read, "ok", or the failure.
    const auto outcome = [](const auto& result) -> std::string {
        if (!result) return "failed: " + result.error();
        if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::string>) return *result;
        return "ok";
    };
    const struct {
        const char* first;
        std::function<std::string()> call;
        const char* expected;
    } cases[] = {
        {"a read", [&] { return outcome(credential_get(entry)); }, "før"},
        {"a read of several",
         [&] {
             const auto read = credential_get_all(both);
             return outcome(read[0]) + " " + outcome(read[1]);
         },
         "før tilgang"},
        {"a write", [&] { return outcome(credential_set(entry, "før")); }, "ok"},
        {"a removal", [&] { return outcome(credential_delete(access)); }, "ok"},
    };
    for (const auto& c : cases) {
        // Both ways of this process to the keyring in use before the restart: its own session for reads and
        // libsecret's for writes.
        ASSERT_EQ(outcome(credential_set(entry, "før")), "ok");
        ASSERT_EQ(outcome(credential_set(access, "tilgang")), "ok");
        ASSERT_EQ(outcome(credential_get(entry)), "før");
        restart_keyring();
        EXPECT_EQ(c.call(), c.expected) << c.first << " right after the restart";
        EXPECT_EQ(outcome(credential_set(entry, "etter")), "ok") << "a write after " << c.first;
        EXPECT_EQ(outcome(credential_get(entry)), "etter") << "a read after " << c.first;
    }
}

// Task threads and the window thread may meet the restarted keyring at the same moment: every call gets
// through, whichever thread finds the old sessions gone first, reads and writes alike.
TEST_F(KeyringTest, CallsFromSeveralThreadsGetThroughARestartTogether) {
    constexpr int kThreads = 6;
    std::vector<CredentialEntry> entries;
    for (int i = 0; i < kThreads; ++i) {
        entries.push_back(*credential_entry("no.tessko.karvelid", "thread-" + std::to_string(i)));
        ASSERT_TRUE(credential_set(entries.back(), "før " + std::to_string(i)));
    }
    ASSERT_EQ(credential_get(entries[0]).value_or("<failed>"), "før 0");
    restart_keyring();

    std::latch start(kThreads);
    std::vector<std::string> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const std::string index = std::to_string(i);
            start.arrive_and_wait();
            // Half read first, half write first.
            std::string& outcome = outcomes[static_cast<std::size_t>(i)];
            if (i % 2 == 0) outcome = credential_get(entries[i]).value_or("<read failed>") + ", ";
            if (!credential_set(entries[i], "etter " + index)) outcome += "<write failed>, ";
            outcome += credential_get(entries[i]).value_or("<read failed>");
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        const std::string index = std::to_string(i);
        EXPECT_EQ(outcomes[i], (i % 2 == 0 ? "før " + index + ", " : std::string()) + "etter " + index);
    }
}

}  // namespace
}  // namespace zorv::platform
