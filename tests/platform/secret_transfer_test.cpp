// The keyring's transfer encryption on its own; that it matches the keyring's is shown by every read of the
// keyring tests (gnome-keyring decrypts nothing of ours: a wrong key or padding there fails the read).
#include "platform/secret_transfer.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/secret_sealing.hpp"

namespace zorv::platform::secret_transfer {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes from_hex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// What the service does to a secret before it sends it.
Bytes encrypt(const Key& key, const Bytes& iv, std::string_view text) {
    return test::seal_blocks(key, iv, test::padded(text));
}

// RFC 5869, test case 3: SHA-256, no salt, no info.
TEST(SecretTransfer, TheKeyIsHkdfSha256WithoutSaltOrInfo) {
    const Bytes ikm(22, 0x0b);
    const Key key = derive_key(ikm);
    EXPECT_EQ(Bytes(key.begin(), key.end()), from_hex("8da4e775a563c18f715f802a063c5a31"));
}

TEST(SecretTransfer, BothSidesAgreeOnOneKeyAndRefuseValuesOutsideTheGroup) {
    auto ours = KeyAgreement::start();
    auto theirs = KeyAgreement::start();
    ASSERT_TRUE(ours && theirs);
    EXPECT_LE(ours->public_key().size(), 128u);
    EXPECT_NE(ours->public_key(), theirs->public_key()) << "a fresh exponent every time";
    const auto one = ours->finish(theirs->public_key());
    const auto other = theirs->finish(ours->public_key());
    ASSERT_TRUE(one && other);
    EXPECT_EQ(*one, *other);

    Bytes prime = from_hex(
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
    Bytes below_prime = prime;
    below_prime.back() -= 1;  // p - 1
    Bytes too_long(129, 0x01);
    for (const Bytes& peer : {Bytes{}, Bytes{0}, Bytes{1}, below_prime, prime, too_long}) {
        EXPECT_FALSE(ours->finish(peer)) << peer.size() << " bytes";
    }
    below_prime.back() -= 1;  // p - 2: the largest value of the group
    EXPECT_TRUE(ours->finish(below_prime));
}

TEST(SecretTransfer, DecryptsWhatTheServiceSealsAndRefusesWhatDoesNotRead) {
    const Key key = derive_key(Bytes(128, 0x5a));
    const Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
    for (const std::string& text : {std::string(), std::string("ærlig 🌙"), std::string(16, 'x'),
                                    std::string("{\"meta\":1}\0tail", 15)}) {
        const auto plain = decrypt(key, iv, encrypt(key, iv, text));
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(*plain, text);
    }

    Key other = key;
    other[0] ^= 1;
    const Bytes sealed = encrypt(key, iv, "hemmelig");
    const struct {
        const char* what;
        Bytes iv;
        Bytes value;
        Key key;
    } refused[] = {
        {"an IV of the wrong length", Bytes(15, 0), sealed, key},
        {"no value", iv, Bytes{}, key},
        {"a value that is not whole blocks", iv, Bytes(sealed.begin(), sealed.end() - 1), key},
        {"another key: padding that does not read", iv, sealed, other},
    };
    for (const auto& c : refused) EXPECT_FALSE(decrypt(c.key, c.iv, c.value)) << c.what;

    // Padding that does not read under the right key: each last block whole, so only the padding is wrong.
    const auto block_ending = [](std::initializer_list<unsigned char> tail) {
        Bytes block(AES_BLOCK_SIZE, 'a');
        std::size_t at = AES_BLOCK_SIZE - tail.size();
        for (const unsigned char byte : tail) block[at++] = byte;
        return block;
    };
    const struct {
        const char* what;
        Bytes last_block;
    } badly_padded[] = {
        {"a padding of 0", block_ending({0})},
        {"a padding longer than a block", block_ending({17})},
        {"a padding byte that differs from the length", block_ending({3, 2, 3})},
        {"a padding whose first byte differs",
         block_ending({4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 16})},
    };
    for (const auto& c : badly_padded) {
        EXPECT_FALSE(decrypt(key, iv, test::seal_blocks(key, iv, c.last_block))) << c.what;
        Bytes two_blocks(AES_BLOCK_SIZE, 'b');
        for (const unsigned char byte : c.last_block) two_blocks.push_back(byte);
        EXPECT_FALSE(decrypt(key, iv, test::seal_blocks(key, iv, two_blocks))) << c.what << ", after a block";
    }
    // A whole block of padding is a padding like any other: the value is empty.
    const auto empty = decrypt(key, iv, test::seal_blocks(key, iv, Bytes(AES_BLOCK_SIZE, AES_BLOCK_SIZE)));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

}  // namespace
}  // namespace zorv::platform::secret_transfer
