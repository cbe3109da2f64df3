#pragma once

#include <nettle/aes.h>
#include <nettle/cbc.h>

#include <string_view>
#include <vector>

#include "platform/secret_transfer.hpp"

// What a Secret Service does to a secret before it sends it, for the tests of the program's side.
namespace zorv::platform::secret_transfer::test {

using Bytes = std::vector<unsigned char>;

// AES-128-CBC over whole blocks, as they are.
inline Bytes seal_blocks(const Key& key, const Bytes& iv, const Bytes& padded) {
    aes128_ctx cipher;
    aes128_set_encrypt_key(&cipher, key.data());
    Bytes chain = iv;
    Bytes sealed(padded.size());
    cbc_encrypt(&cipher, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), AES_BLOCK_SIZE, chain.data(),
                padded.size(), sealed.data(), padded.data());
    return sealed;
}

// `text` with its PKCS#7 padding.
inline Bytes padded(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    const auto padding = static_cast<unsigned char>(AES_BLOCK_SIZE - text.size() % AES_BLOCK_SIZE);
    bytes.insert(bytes.end(), padding, padding);
    return bytes;
}

}  // namespace zorv::platform::secret_transfer::test
