/*
 * Tests the credential functions against an in-memory backend that each test installs as the
 * active one, so that reads, writes and deletes touch no real store. Each test gets a fresh
 * backend and one entry to work with.
 */
#include "platform/credentials.hpp"

#include <gtest/gtest.h>

namespace zorv::platform {
namespace {

class CredentialsTest : public ::testing::Test {
  protected:
    std::unique_ptr<CredentialBackend> memory = make_memory_credentials();
    CredentialEntry entry = *credential_entry("no.tessko.karvelid", "access");

    void SetUp() override { use_credential_backend(memory.get()); }
    // Clears the active backend before the fixture, and the backend it owns, is destroyed, so that
    // no later call reaches a freed one.
    void TearDown() override { use_credential_backend(nullptr); }
};

TEST_F(CredentialsTest, SetReplacesAndDeleteRemoves) {
    EXPECT_FALSE(credential_get(entry));
    ASSERT_TRUE(credential_set(entry, "first"));
    ASSERT_TRUE(credential_set(entry, "ærlig 🌙"));
    EXPECT_EQ(credential_get(entry).value_or(""), "ærlig 🌙");
    EXPECT_FALSE(credential_get(*credential_entry("no.tessko.karvelid", "refresh")));
    EXPECT_FALSE(credential_get(*credential_entry("other.service", "access")));
    ASSERT_TRUE(credential_delete(entry));
    EXPECT_FALSE(credential_get(entry));
    EXPECT_FALSE(credential_delete(entry)) << "a missing entry is a failure";
}

TEST_F(CredentialsTest, AnEntryNeedsBothNames) {
    EXPECT_FALSE(credential_entry("", "access"));
    EXPECT_FALSE(credential_entry("no.tessko.karvelid", ""));
}

// The limit is counted in UTF-16 code units, as the store counts it: a character above U+FFFF takes two.
TEST_F(CredentialsTest, SecretsOverTheLimitAreRefused) {
    struct Case {
        std::string text;
        bool fits;
    };
    const std::string moon = "🌙";  // U+1F319: 4 bytes of UTF-8, 2 UTF-16 units
    const std::string ae = "æ";    // U+00E6: 2 bytes of UTF-8, 1 UTF-16 unit
    std::string moons_fitting;
    // 640 moons are 2560 bytes of UTF-8 but exactly 1280 UTF-16 units, the limit.
    for (int i = 0; i < 640; ++i) moons_fitting += moon;
    std::string ae_fitting;
    // 1280 of æ are also 2560 bytes and 1280 units, so a limit in bytes could not accept both of
    // these and still refuse 1281 ASCII bytes.
    for (int i = 0; i < 1280; ++i) ae_fitting += ae;
    const Case cases[] = {
        {std::string(1280, 'a'), true},
        {std::string(1281, 'a'), false},
        {moons_fitting, true},
        {moons_fitting + "a", false},
        {ae_fitting, true},
        {ae_fitting + ae, false},
    };
    for (const Case& c : cases) {
        auto stored = credential_set(entry, c.text);
        EXPECT_EQ(stored.has_value(), c.fits) << c.text.size() << " bytes";
        if (!stored) {
            // A refusal's message names the limit in UTF-16 units.
            EXPECT_NE(stored.error().find("1280 UTF-16"), std::string::npos) << stored.error();
        }
    }
}

TEST_F(CredentialsTest, TextThatIsNotUtf8IsRefusedBothWays) {
    EXPECT_FALSE(credential_set(entry, "bad \xff byte"));
    // Writes through the backend directly, past credential_set's UTF-8 check, to put bytes that
    // are not text in the store.
    ASSERT_TRUE(memory->write(entry, "bad \xff byte"));
    EXPECT_FALSE(credential_get(entry)) << "a stored secret that is not text reads as a failure";
    const CredentialEntry meta = *credential_entry("no.tessko.karvelid", "meta");
    ASSERT_TRUE(credential_set(meta, "{}"));
    const CredentialEntry both[] = {meta, entry};
    // Results come back in the order of the entries given.
    const auto read = credential_get_all(both);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].value_or(""), "{}");
    EXPECT_FALSE(read[1]) << "read together, the one that is not text still fails alone";
}

}  // namespace
}  // namespace zorv::platform
