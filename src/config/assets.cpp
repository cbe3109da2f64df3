/*
 * Serves the embedded page assets. A request path is percent-decoded and normalised into a key.
 * The key is looked up in a perfect-hash table with one hash and one key comparison, and the
 * entry's Brotli bytes are decompressed on each lookup. serve_asset tries the key, then the key
 * with ".html", then the key's "/index.html", then "/index.html", so an unknown path falls back to
 * the root page. The content type comes from the extension of the key that matched.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "config/asset_hash.hpp"
#include "platform/utf8.hpp"

namespace zorv::config {
namespace {

// Streams all of the input through the decoder in 4096-byte chunks. Returns nullopt if the decoder
// cannot be created, if the data is corrupt or cut short, or if bytes remain after the stream
// ends.
std::optional<std::string> decompress(std::span<const unsigned char> packed) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string plain;
    plain.reserve(packed.size());
    std::array<std::uint8_t, 4096> chunk;
    std::size_t available_in = packed.size();
    const std::uint8_t* next_in = packed.data();
    for (;;) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        const auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // Appends whatever this call wrote before the status is looked at, so the output of the
        // final call is kept.
        plain.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        switch (status) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
                return plain;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // The chunk was full; the loop goes on with a fresh chunk, and the remaining input
                // is carried in available_in and next_in.
                continue;
            default:  // an error, or a stream cut short
                return std::nullopt;
        }
    }
}

// Gives the value of one hex digit in either case, or -1, which percent_decode takes to mean that
// no escape starts here.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes decoded; a "%" that starts no escape stays as it is; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the '%'. For example, "a%2Fb" becomes "a/b", while "%zz" and
        // a "%" in the last two places are copied as they are.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return platform::decode_lossy(bytes);
}

// "/" followed by the path's parts joined by "/": empty parts and "." parts are dropped.
std::string asset_key(std::string_view path) {
    std::string key;
    while (!path.empty()) {
        const auto end = path.find('/');
        const auto part = path.substr(0, end);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    // A path with no usable parts, such as "" or "./", gives "/"; "a//./b" gives "/a/b".
    return key.empty() ? "/" : key;
}

}  // namespace

std::optional<std::string> AssetTable::get(std::string_view key) const {
    // A table with no slots holds no assets, and the modulo below would otherwise divide by zero.
    if (slots_.empty()) return std::nullopt;
    const auto index = slots_[asset_key_hash(key, seed_) % slots_.size()];
    // A slot holds at most one entry index, and the key comparison turns away any other key that
    // hashes to the same slot.
    if (index == kNoAsset || entries_[static_cast<std::size_t>(index)].key != key) return std::nullopt;
    return decompress(entries_[static_cast<std::size_t>(index)].brotli);
}

std::string_view content_type_of(std::string_view key) {
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".js")) return "text/javascript";
    if (key.ends_with(".css")) return "text/css";
    if (key.ends_with(".json")) return "application/json";
    if (key.ends_with(".svg")) return "image/svg+xml";
    if (key.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    // Only one trailing slash is dropped, before decoding, so "/settings/" and "/settings" give
    // the same key.
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    // An empty path (from a request of "" or "/") becomes index.html; otherwise one leading '/' is
    // removed, and asset_key puts it back.
    if (path.empty()) {
        path = "index.html";
    } else if (path.starts_with('/')) {
        path.erase(0, 1);
    }
    const std::string key = asset_key(path);

    // Example: "/settings" tries "/settings", then "/settings.html", then "/settings/index.html",
    // then "/index.html"; the candidate that matched is returned as the served key.
    for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto bytes = table.get(candidate)) {
            const auto type = content_type_of(candidate);
            return ServedAsset{std::move(candidate), std::move(*bytes), type};
        }
    }
    return std::nullopt;
}

}  // namespace zorv::config
