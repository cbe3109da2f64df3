#pragma once

#include <array>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

// How the Secret Service encrypts a secret on its way to the program, the algorithm every service speaks
// (gnome-keyring, KeePassXC, KWallet's): "dh-ietf1024-sha256-aes128-cbc-pkcs7". The program and the service
// agree on a key by Diffie-Hellman in RFC 2409's second Oakley group (1024 bits, generator 2); the shared
// value, padded to the prime's 128 bytes, gives the key through HKDF-SHA256 (no salt, no info, 16 bytes);
// each secret then comes as AES-128-CBC with PKCS#7 padding and an IV of its own.
namespace zorv::platform::secret_transfer {

inline constexpr const char* ALGORITHM = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

using Key = std::array<unsigned char, 16>;

// The program's half of one agreement: a fresh private exponent and its public value.
class KeyAgreement {
  public:
    // Fails only when the system has no randomness to give.
    static std::expected<KeyAgreement, std::string> start();
    KeyAgreement(KeyAgreement&&) noexcept;
    KeyAgreement& operator=(KeyAgreement&&) noexcept;
    ~KeyAgreement();

    // The public value to send: unsigned big-endian, without leading zero bytes.
    const std::vector<unsigned char>& public_key() const { return public_key_; }
    // The session key from the service's public value. A value the group cannot hold (0, 1, p - 1 or
    // more, or longer than the prime) is refused: it would give a key an eavesdropper knows.
    std::expected<Key, std::string> finish(std::span<const unsigned char> peer) const;

  private:
    struct Exponent;
    KeyAgreement(std::unique_ptr<Exponent> exponent, std::vector<unsigned char> public_key);

    std::unique_ptr<Exponent> exponent_;
    std::vector<unsigned char> public_key_;
};

// HKDF-SHA256 (RFC 5869) with no salt and no info, cut to the key's 16 bytes.
Key derive_key(std::span<const unsigned char> shared);

// A secret as the service sends it: `value` encrypted with AES-128-CBC under `key` from the IV
// `parameters`, with PKCS#7 padding. A wrong IV length, a length that is not whole blocks, or padding that
// does not read is a failure.
std::expected<std::string, std::string> decrypt(const Key& key, std::span<const unsigned char> parameters,
                                                std::span<const unsigned char> value);

}  // namespace zorv::platform::secret_transfer
