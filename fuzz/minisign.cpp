// minisign public keys and signatures, and the check of a package against them as the updater makes it (the
// package a file it has downloaded): only the genuine signature of a package verifies, and the check of the
// file and of the same bytes in memory agree.
#include <sodium.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "fuzz.hpp"
#include "updater/minisign.hpp"

namespace {

using namespace zorv;

std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::string bytes_of(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A key pair made from a fixed seed, and the package it signs both ways minisign signs.
struct Genuine {
    static constexpr std::string_view kPackage = "zorv-files 0.1.3";
    static constexpr std::string_view kKeyId = "\x01\x23\x45\x67\x89\xab\xcd\xef";

    std::string key_config;
    std::filesystem::path package_file;  // the package as the updater checks it
    std::array<std::string, 2> minisig;  // prehashed, legacy
    updater::PublicKey key;
    std::array<updater::Signature, 2> signature;

    Genuine() {
        fuzz::check(sodium_init() >= 0, "libsodium starts");
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(7);
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        const std::string key_line =
            "Ed" + std::string(kKeyId) + bytes_of(public_key.data(), public_key.size());
        key_config =
            base64("untrusted comment: minisign public key EFCDAB8967452301\n" + base64(key_line) + "\n");
        key = *updater::read_public_key(key_config);

        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(),
                           reinterpret_cast<const unsigned char*>(kPackage.data()), kPackage.size(), nullptr,
                           0);
        const auto sign = [&](std::string_view message) {
            std::array<unsigned char, crypto_sign_BYTES> signature{};
            crypto_sign_detached(signature.data(), nullptr,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                 secret_key.data());
            return bytes_of(signature.data(), signature.size());
        };
        const std::string comment = "timestamp:1735689600\tfile:zorv-files.tar.gz\thashed";
        const auto minisig_of = [&](std::string_view algorithm, std::string_view message) {
            const std::string signature = sign(message);
            return "untrusted comment: signature from minisign secret key\n" +
                   base64(std::string(algorithm) + std::string(kKeyId) + signature) +
                   "\ntrusted comment: " + comment + "\n" + base64(sign(signature + comment)) + "\n";
        };
        minisig = {minisig_of("ED", bytes_of(digest.data(), digest.size())), minisig_of("Ed", kPackage)};
        for (std::size_t i = 0; i < 2; ++i) signature[i] = *updater::read_signature(minisig[i]);

        package_file = fuzz::own_data_folder() / "zorv-files.tar.gz";
        std::ofstream(package_file, std::ios::binary) << kPackage;
        for (const auto& genuine_signature : signature)
            fuzz::check(updater::verify_file(key, genuine_signature, package_file).has_value(),
                        "the genuine signatures verify the package file");
    }
};

const Genuine& genuine() {
    static const Genuine made;
    return made;
}

bool same(const updater::Signature& a, const updater::Signature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// Whatever the text, a signature that verifies the package is one of the two genuine ones.
void check_signature(std::string_view minisig) {
    const auto signature = updater::read_signature(minisig);
    if (!signature) return;
    const auto verified = updater::verify_file(genuine().key, *signature, genuine().package_file);
    const auto& package = Genuine::kPackage;
    const auto in_memory = updater::verify_bytes(
        genuine().key, *signature, {reinterpret_cast<const unsigned char*>(package.data()), package.size()});
    fuzz::check(verified == in_memory, "the file and its bytes in memory verify alike");
    if (verified)
        fuzz::check(same(*signature, genuine().signature[0]) || same(*signature, genuine().signature[1]),
                    "only the genuine signature verifies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text_of(data, size);
    switch (fuzz::pick(input, 4)) {
        case 0:
            (void)updater::read_public_key(input);
            break;
        case 1:
            // Standard Base64 only, so the text is the one encoding of what it decodes to.
            if (const auto bytes = updater::decode_base64(input))
                fuzz::check(base64(*bytes) == input, "Base64 text reads back unchanged");
            break;
        case 2:
            check_signature(input);
            break;
        default: {
            // A genuine signature with the input written over a piece of it: the first byte picks which one,
            // the next two where.
            if (input.size() < 3) break;
            std::string minisig = genuine().minisig[input[0] & 1];
            const std::size_t at =
                (static_cast<unsigned char>(input[1]) << 8 | static_cast<unsigned char>(input[2])) %
                minisig.size();
            input.remove_prefix(3);
            minisig.replace(at, std::min(input.size(), minisig.size() - at), input);
            check_signature(minisig);
            break;
        }
    }
    return 0;
}
