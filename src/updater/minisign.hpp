#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

// minisign signatures (Ed25519), checked with libsodium. A signature covers either the file itself (the
// legacy algorithm "Ed") or its BLAKE2b-512 hash (the prehashed algorithm "ED", minisign's default); either
// way its trusted comment is covered by a second, global signature over the signature and the comment.
namespace zorv::updater {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = true;
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// The key as the configuration holds it: the Base64 text of a whole minisign public-key file (a comment
// line, then the key line).
Result<PublicKey> read_public_key(std::string_view base64_key_file);

// A .minisig file's text: untrusted comment, signature line, "trusted comment: " line, global signature.
Result<Signature> read_signature(std::string_view minisig_text);

// Standard Base64 ("=" padding) without white space; none when the text is not that.
std::optional<std::string> decode_base64(std::string_view text);

// How a key id is written in minisign's comments: the id read as a little-endian number, in hex digits
// without leading zeros.
std::string key_id_text(const KeyId& id);

// Checks the signature of `file` against `key`: the key ids must match, the signature must cover the file
// (read in pieces for a prehashed signature), and the global signature must cover the trusted comment. The
// failure says which check failed.
Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

// The same for bytes in memory.
Result<void> verify_bytes(const PublicKey& key, const Signature& signature,
                          std::span<const unsigned char> data);

}  // namespace zorv::updater
