/*
 * Tests the minisign verifier: reading a public key and a signature from their text, checking a
 * package file or a span of bytes against a signature in both its prehashed and legacy forms, and
 * strict Base64 decoding. MinisignTest writes a package of over 3 MiB into a scratch folder before
 * each test and holds two signing keys, so a signature by the wrong key can be made. Its verify
 * helper reads a signature text, hands on any reading error as the result, and otherwise checks
 * the package file with the first key's public key.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

#include "support/minisign_keys.hpp"
#include "support/scratch.hpp"

namespace zorv::updater {
namespace {

using test::MinisignKey;
using test::ScratchDir;

// A package of a few pieces of the verifier's read size, so a prehashed check reads more than one.
std::string package_bytes() {
    // Numbered lines are appended until the text reaches at least (3 << 20) + 17 = 3,145,745
    // bytes, so its size is not a whole number of mebibytes.
    std::string bytes;
    for (int i = 0; bytes.size() < (3u << 20) + 17; ++i)
        bytes += "zorv-files package line " + std::to_string(i) + "\n";
    return bytes;
}

class MinisignTest : public ::testing::Test {
  protected:
    ScratchDir scratch;
    MinisignKey key{scratch / "key"};
    MinisignKey other_key{scratch / "other"};
    std::filesystem::path package = scratch / "zorv-files-0.1.3-linux-x86_64.tar.gz";

    void SetUp() override { test::write_file(package, package_bytes()); }

    // value() throws when the key text cannot be read, so a broken key ends the test with an
    // exception instead of a failed expectation.
    PublicKey public_key() const { return read_public_key(key.config_text()).value(); }
    Result<void> verify(const std::string& minisig) const {
        auto signature = read_signature(minisig);
        if (!signature) return fail(signature.error());
        return verify_file(public_key(), *signature, package);
    }
};

TEST_F(MinisignTest, AcceptsGoodPrehashedAndLegacySignatures) {
    // The second argument of key.sign picks the legacy form; read_signature must report the other
    // form as prehashed, and verify_file and verify_bytes over the same bytes must both accept.
    for (const bool legacy : {false, true}) {
        const std::string minisig = key.sign(package, legacy);
        const auto signature = read_signature(minisig);
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(signature->prehashed, !legacy);
        EXPECT_EQ(signature->trusted_comment, "zorv-files test package");
        EXPECT_TRUE(verify(minisig)) << "legacy " << legacy << ": " << verify(minisig).error();
        const std::string bytes = test::read_file(package);
        EXPECT_TRUE(verify_bytes(public_key(), *signature,
                                 {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}));
    }
}

TEST_F(MinisignTest, TheKeyIdOfTheCommentIsTheKeys) {
    const std::string pub = test::read_file(scratch / "key" / "test.pub");
    // The id read from the config text, turned into text by key_id_text, must appear in the public
    // key file the key wrote.
    EXPECT_NE(pub.find(key_id_text(public_key().id)), std::string::npos) << pub;
}

TEST_F(MinisignTest, RefusesEveryTamperedSignatureOrPackage) {
    const std::string good = key.sign(package);
    const std::string good_legacy = key.sign(package, true);
    // lines_of and join let a signature be edited one line at a time; join ends every line, the
    // last included, with a newline.
    const auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    const auto join = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
    };
    auto changed_comment = lines_of(good);
    // Index 2 is the trusted comment line, covered by the global signature, so the refusal names
    // the comment; index 1 below is the signature line, and dropping its last 8 characters leaves
    // it unreadable.
    changed_comment[2] = "trusted comment: zorv-files 9.9.9";
    auto truncated_signature = lines_of(good);
    truncated_signature[1].resize(truncated_signature[1].size() - 8);

    struct Case {
        std::string_view what;
        std::function<std::string()> minisig;  // run after the package is as the case wants it
        std::function<void()> change_package;
        std::string_view why;
    };
    const std::string package_text = test::read_file(package);
    for (const Case& c : std::initializer_list<Case>{
             {"another key", [&] { return other_key.sign(package); }, {}, "en annen nøkkel"},
             {"another key, legacy", [&] { return other_key.sign(package, true); }, {}, "en annen nøkkel"},
             {"a changed byte of the package", [&] { return good; },
              [&] {
                  std::string bytes = package_text;
                  // The prehashed case flips the lowest bit of the middle byte and the legacy case
                  // the first byte, so a change anywhere in the package is caught by both.
                  bytes[bytes.size() / 2] ^= 1;
                  test::write_file(package, bytes);
              },
              "stemmer ikke med oppdateringspakken"},
             {"a changed byte, legacy", [&] { return good_legacy; },
              [&] {
                  std::string bytes = package_text;
                  bytes[0] ^= 1;
                  test::write_file(package, bytes);
              },
              "stemmer ikke med oppdateringspakken"},
             {"a longer package", [&] { return good; },
              [&] { test::write_file(package, package_text + "x"); }, "stemmer ikke med oppdateringspakken"},
             {"a changed trusted comment", [&] { return join(changed_comment); }, {}, "betrodde kommentaren"},
             {"a truncated signature", [&] { return join(truncated_signature); }, {}, "kan ikke leses"},
             {"a signature cut after two lines",
              [&] { return good.substr(0, good.find("trusted comment")); },
              {},
              "kan ikke leses"},
             {"no signature at all", [] { return std::string(); }, {}, "kan ikke leses"},
         }) {
        // The original bytes are written back first, so each case starts from the same package
        // whatever the last case did; minisig runs after change_package, so other_key signs the
        // package as this case left it.
        test::write_file(package, package_text);
        if (c.change_package) c.change_package();
        const auto verified = verify(c.minisig());
        ASSERT_FALSE(verified) << c.what;
        EXPECT_NE(verified.error().find(c.why), std::string::npos) << c.what << ": " << verified.error();
    }
}

TEST(MinisignKeyText, RefusesWhatIsNotAPublicKeyFile) {
    ScratchDir scratch;
    const MinisignKey key(scratch / "key");
    const std::string file = test::read_file(scratch / "key" / "test.pub");
    // Everything after the first newline: the file without its first line, which the second case
    // sends alone.
    const std::string key_line = file.substr(file.find('\n') + 1);
    // Every malformed text must give the one same message; the last case keeps 100 of the 152
    // characters the full text has, as checked below.
    for (const std::string& text : {
             std::string("not base64!"),
             test::base64(key_line),                            // the key line alone
             test::base64("untrusted comment: x\nRWQ=\n"),      // a key line too short
             test::base64(file + "untrusted comment: more\n"),  // a third line
             key.config_text().substr(0, 100),
         }) {
        const auto read = read_public_key(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), "Programmets offentlige nøkkel kan ikke leses");
    }
    EXPECT_TRUE(read_public_key(key.config_text()));
    EXPECT_EQ(key.config_text().size(), 152u);
}

// libsodium's reader takes every byte from 0x80 up as "/"; nothing but the standard alphabet and its padding
// may pass, or a signature could be read from text that is not one.
TEST(MinisignBase64, TakesOnlyStandardBase64) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> bytes;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"", ""},
             {"QUJD", "ABC"},
             {"QQ==", "A"},
             {"Pz8/", "???"},
             {"Pz8\x80", std::nullopt},
             {"\xff\xff\xff\xff", std::nullopt},
             {"QUJ\xc3\xa9", std::nullopt},
             {"QQ", std::nullopt},
             {"QQ=", std::nullopt},
             {"Q===", std::nullopt},
             {"QQ==QUJD", std::nullopt},
             {"QU JD", std::nullopt},
             {"QUJD\n", std::nullopt},
             {"QUJ-", std::nullopt},
             {"QUJ_", std::nullopt},
         }) {
        EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace zorv::updater
