/*
 * Reads minisign public keys and .minisig files into fixed-size arrays, and verifies data against
 * them with libsodium's Ed25519. Both readers split lines with lines_of and decode with
 * decode_base64. verify_bytes and verify_file first compare key ids, then check the main signature
 * over the data or over its BLAKE2b-512 digest. Only when that matches does check_message go on to
 * check_global_signature, which covers the signature bytes plus the trusted comment.
 * init_sodium_once must run before any libsodium call; decode_base64 and both verify functions
 * call it themselves.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/file_descriptor.hpp"

namespace zorv::updater {
namespace {

using platform::FileDescriptor;

// The format requires these prefixes on a key file's first line and on a signature file's first
// and third lines.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

constexpr std::string_view kBadKey = "Programmets offentlige nøkkel kan ikke leses";
constexpr std::string_view kBadSignature = "Signaturen til oppdateringen kan ikke leses";
constexpr std::string_view kOtherKey = "Oppdateringen er signert med en annen nøkkel enn programmets";
constexpr std::string_view kNoMatch = "Signaturen stemmer ikke med oppdateringspakken";
constexpr std::string_view kCommentNoMatch = "Den betrodde kommentaren i signaturen stemmer ikke";

// call_once makes concurrent first callers wait for a single sodium_init. If the callable throws,
// the flag stays unset and a later call tries again.
void init_sodium_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    });
}

// The text split at "\n"; a final line feed ends the last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
    // "a\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and "b". Empty text gives no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<void> check_global_signature(const PublicKey& key, const Signature& signature) {
    // The global signature covers the 64 signature bytes followed by the comment text without its
    // "trusted comment: " prefix.
    std::string signed_text(signature.signature.begin(), signature.signature.end());
    signed_text += signature.trusted_comment;
    // libsodium returns 0 only for a valid signature.
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_text.data()),
                                    signed_text.size(), key.key.data()) != 0)
        return fail(std::string(kCommentNoMatch));
    return {};
}

Result<void> check_message(const PublicKey& key, const Signature& signature,
                           std::span<const unsigned char> message) {
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0)
        return fail(std::string(kNoMatch));
    // The global check runs only after the main signature has matched. A wrong package therefore
    // reports kNoMatch even if its comment is also wrong.
    return check_global_signature(key, signature);
}

Result<void> check_key_id(const PublicKey& key, const Signature& signature) {
    if (signature.key_id != key.id)
        return fail(std::string(kOtherKey) + " (" + key_id_text(signature.key_id) + ", ikke " +
                    key_id_text(key.id) + ")");
    return {};
}

std::string io_failure(const std::filesystem::path& file) {
    // errno is read when this is called, so it must be called straight after the failing system
    // call.
    return "Kunne ikke lese oppdateringspakken " + file.string() + ": " + std::strerror(errno);
}

// The standard alphabet, then at most two "=" that end the text. libsodium's own reader is not strict about
// this: it takes every byte from 0x80 up as "/".
bool standard_base64_alphabet(std::string_view text) {
    // Only trailing "=" are counted as padding. Their placement against the length is left to
    // sodium_base642bin.
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return false;
    return std::ranges::all_of(text.substr(0, text.size() - padding), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/';
    });
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (!standard_base64_alphabet(text)) return std::nullopt;
    init_sodium_once();
    // Every 4 characters give at most 3 bytes, and the extra 3 cover a final group. For example, 8
    // characters get room for 9 bytes and yield at most 6.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are passed to skip, and `end` must reach the text's end, so trailing or
    // embedded bytes make the decode fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::string key_id_text(const KeyId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The bytes are walked from last to first, so the little-endian number comes out most
    // significant first. For example, bytes 34 12 00 00 00 00 00 00 give "0000000000001234", then
    // "1234" once the zeros are trimmed; eight zero bytes keep one "0".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += kDigits[*byte >> 4];
        text += kDigits[*byte & 0xf];
    }
    // minisign writes the number without leading zeros.
    return text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
}

Result<PublicKey> read_public_key(std::string_view base64_key_file) {
    // Two decodings are needed: the configured text is Base64 of the whole file, and the key line
    // inside it is Base64 again.
    const auto file = decode_base64(base64_key_file);
    if (!file) return fail(std::string(kBadKey));
    const auto lines = lines_of(*file);
    // Exactly two lines are required. A trailing line feed is allowed, since lines_of drops the
    // empty line after it.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail(std::string(kBadKey));
    const auto key_line = decode_base64(lines[1]);
    // The layout is "Ed" (2 bytes), key id (8) and Ed25519 key (32), 42 bytes in all, so the id
    // sits at offset 2 and the key at 10.
    if (!key_line || key_line->size() != 2 + 8 + 32 || !key_line->starts_with("Ed"))
        return fail(std::string(kBadKey));
    PublicKey key;
    std::memcpy(key.id.data(), key_line->data() + 2, key.id.size());
    std::memcpy(key.key.data(), key_line->data() + 10, key.key.size());
    return key;
}

Result<Signature> read_signature(std::string_view minisig_text) {
    // The text is plain here; the caller has already decoded any Base64 around the whole file.
    const auto lines = lines_of(minisig_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return fail(std::string(kBadSignature));
    const auto signature_line = decode_base64(lines[1]);
    const auto global_line = decode_base64(lines[3]);
    // The signature line decodes to algorithm (2), key id (8) and signature (64), 74 bytes in all.
    // The global signature line is exactly 64.
    if (!signature_line || signature_line->size() != 2 + 8 + 64 || !global_line || global_line->size() != 64)
        return fail(std::string(kBadSignature));

    Signature signature;
    // The first two bytes choose the algorithm: "ED" is prehashed and "Ed" is legacy. Anything
    // else is refused.
    const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
    if (algorithm == "ED") {
        signature.prehashed = true;
    } else if (algorithm == "Ed") {
        signature.prehashed = false;
    } else {
        return fail(std::string(kBadSignature));
    }
    std::memcpy(signature.key_id.data(), signature_line->data() + 2, signature.key_id.size());
    std::memcpy(signature.signature.data(), signature_line->data() + 10, signature.signature.size());
    // The comment is kept without its prefix, because that is the text the global signature
    // covers.
    signature.trusted_comment = lines[2].substr(kTrusted.size());
    std::memcpy(signature.global_signature.data(), global_line->data(), signature.global_signature.size());
    return signature;
}

Result<void> verify_bytes(const PublicKey& key, const Signature& signature,
                          std::span<const unsigned char> data) {
    init_sodium_once();
    // A signature from another key fails here, before any hashing is done.
    if (auto same = check_key_id(key, signature); !same) return same;
    if (!signature.prehashed) return check_message(key, signature, data);
    // This is unkeyed BLAKE2b with a 64-byte digest, the hash the prehashed algorithm signs.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    return check_message(key, signature, digest);
}

Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file) {
    init_sodium_once();
    if (auto same = check_key_id(key, signature); !same) return same;
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(io_failure(file));

    if (!signature.prehashed) {
        // The legacy algorithm signs the file itself: it is mapped whole, not read into the heap.
        struct stat info;
        if (::fstat(fd.get(), &info) != 0) return fail(io_failure(file));
        const auto size = static_cast<std::size_t>(info.st_size);
        // mmap refuses a length of 0, so an empty file is checked as an empty message directly.
        if (size == 0) return check_message(key, signature, {});
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (mapped == MAP_FAILED) return fail(io_failure(file));
        // The mapping is released only after the check, and the check's result is returned.
        auto checked = check_message(key, signature, {static_cast<const unsigned char*>(mapped), size});
        ::munmap(mapped, size);
        return checked;
    }

    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // The file is hashed in 1 MiB pieces from the heap, so memory use does not grow with the file.
    std::vector<unsigned char> piece(1 << 20);
    while (true) {
        const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
        // A read interrupted by a signal is retried. Any other error fails the check.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(io_failure(file));
        if (got == 0) break;
        crypto_generichash_update(&state, piece.data(), static_cast<std::size_t>(got));
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return check_message(key, signature, digest);
}

}  // namespace zorv::updater
