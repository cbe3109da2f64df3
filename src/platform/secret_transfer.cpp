/*
 * Runs the program's side of the Secret Service's encrypted transfer. KeyAgreement::start draws a
 * private exponent and raises 2 to it modulo the prime. finish raises the service's public value
 * to the same exponent and hands the padded result to derive_key. decrypt then opens each secret
 * with that key. Every big number lives in an Integer, which wipes its limbs before GMP frees
 * them, and scratch buffers are wiped with explicit_bzero once used.
 */
#include "platform/secret_transfer.hpp"

#include <gmp.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hkdf.h>
#include <nettle/hmac.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zorv::platform::secret_transfer {
namespace {

// RFC 2409, 6.2: the second Oakley group's prime, 2^1024 - 2^960 - 1 + 2^64 * (floor(2^894 pi) + 129093).
constexpr std::size_t kPrimeBytes = 128;
constexpr unsigned char kPrime[kPrimeBytes] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34,
    0xC4, 0xC6, 0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74,
    0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD,
    0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37,
    0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6,
    0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7, 0xED,
    0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6,
    0x49, 0x28, 0x66, 0x51, 0xEC, 0xE6, 0x53, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// A GMP integer, cleared when it goes out of scope.
class Integer {
  public:
    Integer() { mpz_init(value_); }
    explicit Integer(std::span<const unsigned char> big_endian) : Integer() {
        // Reads one-byte words, most significant first, so the span is taken as an unsigned
        // big-endian number.
        mpz_import(value_, big_endian.size(), 1, 1, 1, 0, big_endian.data());
    }
    ~Integer() {
        // GMP does not clear what it frees: a private exponent or a shared value is wiped first.
        if (const auto limbs = static_cast<mp_size_t>(mpz_size(value_)); limbs > 0)
            ::explicit_bzero(mpz_limbs_modify(value_, limbs),
                             static_cast<std::size_t>(limbs) * sizeof(mp_limb_t));
        mpz_clear(value_);
    }
    Integer(const Integer&) = delete;
    Integer& operator=(const Integer&) = delete;

    mpz_ptr get() { return value_; }
    mpz_srcptr get() const { return value_; }

    // Big-endian, left-padded with zeros to `width` bytes, or as short as it goes when `width` is 0.
    std::vector<unsigned char> bytes(std::size_t width = 0) const {
        // mpz_sizeinbase reports 1 bit even for zero, so length is never 0: zero with width 0
        // comes out as one zero byte, and with width 128 as 128 zero bytes.
        const std::size_t length = (mpz_sizeinbase(value_, 2) + 7) / 8;
        std::vector<unsigned char> out(std::max(width, length));
        std::size_t written = 0;
        // Writing at offset size - length puts the digits at the right, so the padding zeros sit
        // in front; a zero value writes nothing because the buffer already holds zeros.
        if (mpz_sgn(value_) != 0) mpz_export(out.data() + out.size() - length, &written, 1, 1, 1, 0, value_);
        return out;
    }

  private:
    mpz_t value_;
};

const Integer& prime() {
    // Built from kPrime on first use; C++ runs this initialisation once even when first calls
    // race.
    static const Integer p(kPrime);
    return p;
}

}  // namespace

// The exponent sits behind a pointer so the header needs no GMP type; the defaulted move and
// destructor below are defined where this type is complete, as unique_ptr's deleter requires.
struct KeyAgreement::Exponent {
    Integer value;
};

KeyAgreement::KeyAgreement(std::unique_ptr<Exponent> exponent, std::vector<unsigned char> public_key)
    : exponent_(std::move(exponent)), public_key_(std::move(public_key)) {}
KeyAgreement::KeyAgreement(KeyAgreement&&) noexcept = default;
KeyAgreement& KeyAgreement::operator=(KeyAgreement&&) noexcept = default;
KeyAgreement::~KeyAgreement() = default;

std::expected<KeyAgreement, std::string> KeyAgreement::start() {
    unsigned char random[kPrimeBytes];
    // getrandom may return fewer bytes than asked or fail with EINTR, so the loop keeps asking
    // until all 128 bytes are filled; any other error ends the agreement.
    for (std::size_t filled = 0; filled < sizeof random;) {
        const ssize_t got = ::getrandom(random + filled, sizeof random - filled, 0);
        if (got < 0 && errno != EINTR)
            return std::unexpected("no randomness for the keyring's key: " +
                                   std::system_category().message(errno));
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
    random[0] &= 0x7F;  // below 2^1023, so below the prime
    auto exponent = std::make_unique<Exponent>();
    mpz_import(exponent->value.get(), sizeof random, 1, 1, 1, 0, random);
    ::explicit_bzero(random, sizeof random);
    // mpz_powm_sec needs a positive exponent, and exponent 1 would make the public value the
    // generator itself, so 0 and 1 are raised to 2.
    if (mpz_cmp_ui(exponent->value.get(), 1) <= 0) mpz_set_ui(exponent->value.get(), 2);
    Integer generator;
    mpz_set_ui(generator.get(), 2);
    Integer public_value;
    mpz_powm_sec(public_value.get(), generator.get(), exponent->value.get(), prime().get());
    return KeyAgreement(std::move(exponent), public_value.bytes());
}

std::expected<Key, std::string> KeyAgreement::finish(std::span<const unsigned char> peer) const {
    if (peer.size() > kPrimeBytes)
        return std::unexpected("the keyring's public key is longer than its group");
    const Integer value(peer);
    Integer highest;
    mpz_sub_ui(highest.get(), prime().get(), 1);
    if (mpz_cmp_ui(value.get(), 1) <= 0 || mpz_cmp(value.get(), highest.get()) >= 0)
        return std::unexpected("the keyring's public key is not a value of its group");
    Integer shared;
    mpz_powm_sec(shared.get(), value.get(), exponent_->value.get(), prime().get());
    // Padded to the prime's 128 bytes so the key is hashed from the same bytes the service hashes.
    // For example, a shared value of 127 bytes gets one leading zero byte.
    std::vector<unsigned char> bytes = shared.bytes(kPrimeBytes);
    const Key key = derive_key(bytes);
    ::explicit_bzero(bytes.data(), bytes.size());
    return key;
}

Key derive_key(std::span<const unsigned char> shared) {
    // No salt: RFC 5869 takes a key of zeros as long as the hash instead.
    const unsigned char salt[SHA256_DIGEST_SIZE] = {};
    unsigned char pseudo_random_key[SHA256_DIGEST_SIZE];
    hmac_sha256_ctx mac;
    hmac_sha256_set_key(&mac, sizeof salt, salt);
    hkdf_extract(&mac, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                 reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE,
                 shared.size(), shared.data(), pseudo_random_key);
    hmac_sha256_set_key(&mac, sizeof pseudo_random_key, pseudo_random_key);
    Key key;
    hkdf_expand(&mac, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE, 0,
                nullptr, key.size(), key.data());
    ::explicit_bzero(pseudo_random_key, sizeof pseudo_random_key);
    ::explicit_bzero(&mac, sizeof mac);
    return key;
}

std::expected<std::string, std::string> decrypt(const Key& key, std::span<const unsigned char> parameters,
                                                std::span<const unsigned char> value) {
    if (parameters.size() != AES_BLOCK_SIZE)
        return std::unexpected("a secret from the keyring has no whole IV");
    if (value.empty() || value.size() % AES_BLOCK_SIZE != 0)
        return std::unexpected("a secret from the keyring is not whole blocks");
    aes128_ctx cipher;
    aes128_set_decrypt_key(&cipher, key.data());
    unsigned char iv[AES_BLOCK_SIZE];
    // cbc_decrypt overwrites the IV it is given with the last ciphertext block, so it works on a
    // copy and the caller's parameters stay unchanged.
    std::copy(parameters.begin(), parameters.end(), iv);
    std::string plain(value.size(), '\0');
    cbc_decrypt(&cipher, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), AES_BLOCK_SIZE, iv,
                value.size(), reinterpret_cast<unsigned char*>(plain.data()), value.data());
    ::explicit_bzero(&cipher, sizeof cipher);
    // The padding is read in the same time whatever it holds: the last block is walked whole, so how far
    // the check got never shows in how long it took.
    const auto padding = static_cast<unsigned char>(plain.back());
    // A padding byte of 0 or above 16 is never valid PKCS#7. Because value holds at least one
    // block, a padding of 16 or less never cuts the result below zero length.
    unsigned wrong = static_cast<unsigned>(padding == 0) | static_cast<unsigned>(padding > AES_BLOCK_SIZE);
    for (std::size_t i = 0; i < AES_BLOCK_SIZE; ++i) {
        const auto byte = static_cast<unsigned char>(plain[plain.size() - 1 - i]);
        const unsigned inside = static_cast<unsigned>(i < padding);
        // Example: plain text ending 03 03 03 has padding 3. Positions 0 to 2 are inside the
        // padding and match, and positions 3 to 15 are outside and ignored, so wrong stays 0 and
        // three bytes are cut.
        wrong |= inside & static_cast<unsigned>(byte != padding);
    }
    if (wrong != 0) {
        ::explicit_bzero(plain.data(), plain.size());
        return std::unexpected("a secret from the keyring does not decrypt");
    }
    plain.resize(plain.size() - padding);
    return plain;
}

}  // namespace zorv::platform::secret_transfer
