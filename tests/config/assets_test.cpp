/*
 * Tests the page asset table built into the program and how serve_asset resolves request paths
 * over it. A shared table from embedded_page_assets is read by exact key with get, which yields
 * the decompressed bytes, while serve_asset normalises a request, tries its fallbacks and reports
 * the key, content type and bytes that answered. A hand-made FixtureTable, hashed with
 * find_perfect_hash, shows how damaged compressed bytes are treated.
 */
#include "config/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "config/asset_hash.hpp"

namespace zorv::config {
namespace {

const AssetTable& pages() {
    static const AssetTable table = embedded_page_assets();
    return table;
}

// A missing answer becomes the text "(none)", so the parameterised test can compare keys as plain
// strings.
std::string served_key(std::string_view request) {
    auto served = serve_asset(pages(), request);
    return served ? served->key : "(none)";
}

TEST(EmbeddedPages, EveryEntryIsFoundByItsOwnKeyAndDecompresses) {
    ASSERT_FALSE(pages().entries().empty());
    for (const AssetEntry& entry : pages().entries()) {
        SCOPED_TRACE(std::string(entry.key));
        // Serving a key exactly as stored must answer with that same entry, so no fallback ever
        // shadows a real file.
        EXPECT_TRUE(entry.key.starts_with('/'));
        auto plain = pages().get(entry.key);
        ASSERT_TRUE(plain.has_value());
        EXPECT_FALSE(plain->empty());
        EXPECT_EQ(served_key(entry.key), entry.key);
    }
}

TEST(EmbeddedPages, HoldBothShellPagesAndTheBuildStamp) {
    for (const char* key : {"/index.html", "/settings.html"}) {
        auto page = pages().get(key);
        ASSERT_TRUE(page.has_value()) << key;
        EXPECT_NE(page->find("<html lang=\"no\">"), std::string::npos);
        EXPECT_NE(page->find("<title>Zorv Files</title>"), std::string::npos);
        EXPECT_NE(page->find("<meta charset=\"utf-8\" />"), std::string::npos);
    }
    auto stamp = pages().get("/_app/version.json");
    ASSERT_TRUE(stamp.has_value());
    EXPECT_TRUE(stamp->starts_with("{\"version\":\"")) << *stamp;
}

// get does no normalising: case, a trailing space, the leading slash and the full name must all
// match a stored key, and the empty key is absent.
TEST(EmbeddedPages, LookupIsExact) {
    EXPECT_FALSE(pages().get("/INDEX.html"));
    EXPECT_FALSE(pages().get("/index.html "));
    EXPECT_FALSE(pages().get("index.html"));
    EXPECT_FALSE(pages().get("/index.htm"));
    EXPECT_FALSE(pages().get(""));
}

struct Request {
    std::string_view path;
    std::string_view answered_by;

    friend void PrintTo(const Request& request, std::ostream* out) { *out << '"' << request.path << '"'; }
};

class ServeAsset : public ::testing::TestWithParam<Request> {};

TEST_P(ServeAsset, AnswersFromTheTableWithItsFallbacks) {
    EXPECT_EQ(served_key(GetParam().path), GetParam().answered_by);
}

// Before lookup, empty and "/" become the start page, a trailing slash drops, doubled slashes and
// "./" collapse, and percent escapes decode in either hex case ("%5f" gives "_", "%2F" a slash). A
// bare name also tries ".html". A bad escape such as "%zz" or "%", or "%FF", falls to the start
// page.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServeAsset,
    ::testing::Values(Request{"/", "/index.html"}, Request{"", "/index.html"},
                      Request{"/index.html", "/index.html"}, Request{"/settings", "/settings.html"},
                      Request{"/settings/", "/settings.html"}, Request{"/settings.html", "/settings.html"},
                      Request{"//settings", "/settings.html"}, Request{"/./settings", "/settings.html"},
                      Request{"/%73ettings", "/settings.html"},
                      Request{"/_app/version.json", "/_app/version.json"},
                      Request{"/%5Fapp/version.json", "/_app/version.json"},
                      Request{"/%5fapp%2Fversion.json", "/_app/version.json"},
                      Request{"/_app/version.json/", "/_app/version.json"},
                      // Nothing matches, with or without ".html" or "/index.html": the start page answers.
                      Request{"/files/deep/path", "/index.html"}, Request{"/nothing/", "/index.html"},
                      Request{"/index", "/index.html"}, Request{"/settings//", "/settings.html"},
                      Request{"/%zz", "/index.html"}, Request{"/%", "/index.html"},
                      Request{"/%FF", "/index.html"}, Request{"/../index.html", "/index.html"}));

TEST(ServeAssetTypes, FollowTheFileNameExtension) {
    EXPECT_EQ(serve_asset(pages(), "/")->content_type, "text/html");
    EXPECT_EQ(serve_asset(pages(), "/settings")->content_type, "text/html");
    EXPECT_EQ(serve_asset(pages(), "/_app/version.json")->content_type, "application/json");
    for (const AssetEntry& entry : pages().entries()) {
        const auto type = serve_asset(pages(), entry.key)->content_type;
        if (entry.key.ends_with(".js")) {
            EXPECT_EQ(type, "text/javascript") << entry.key;
        }
        if (entry.key.ends_with(".css")) {
            EXPECT_EQ(type, "text/css") << entry.key;
        }
    }
}

// sodium_base64_ENCODED_LEN counts the NUL that sodium_bin2base64 writes, so the array converts
// straight to a std::string.
std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

TEST(EmbeddedPages, ScriptHashesMatchTheirScripts) {
    ASSERT_GE(sodium_init(), 0);
    std::vector<std::string> expected;
    for (const AssetEntry& entry : pages().entries()) {
        if (entry.key.ends_with(".js"))
            expected.push_back("'sha256-" + sha256_base64(*pages().get(entry.key)) + "'");
    }
    std::vector<std::string> listed;
    for (const ScriptHash& hash : pages().script_hashes()) {
        EXPECT_EQ(hash.kind, ScriptHash::Kind::Script);
        // The "'sha256-" prefix is 8 characters, a 32-byte digest in Base64 is 44 and the closing
        // quote 1, so 8 + 44 + 1 = 53.
        EXPECT_EQ(hash.value.size(), 53u) << hash.value;
        listed.emplace_back(hash.value);
    }
    EXPECT_FALSE(expected.empty());
    // Both lists follow entry order, so the table must hold exactly one hash per script, in entry
    // order.
    EXPECT_EQ(listed, expected);
}

// A table of our own, to show what the program's table never holds: bytes that do not decompress.
class FixtureTable {
  public:
    // keys_ and entries_ point into the strings owned by files_, so a FixtureTable must outlive,
    // and must not be copied or moved away from, any table made from it.
    explicit FixtureTable(std::vector<std::pair<std::string, std::string>> files) : files_(std::move(files)) {
        for (const auto& [key, packed] : files_) {
            keys_.push_back(key);
            entries_.push_back({key, {reinterpret_cast<const unsigned char*>(packed.data()), packed.size()}});
        }
        hash_ = find_perfect_hash(keys_);
    }
    AssetTable table() const { return AssetTable(hash_.seed, entries_, hash_.slots, {}); }

  private:
    std::vector<std::pair<std::string, std::string>> files_;
    std::vector<std::string_view> keys_;
    std::vector<AssetEntry> entries_;
    PerfectHash hash_;
};

std::string compress(const std::string& plain) {
    // size goes in as the room available and comes back as the bytes written, which the resize
    // keeps; a failed compression is recorded but the buffer is still returned.
    std::string packed(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    std::size_t size = packed.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(packed.data())));
    packed.resize(size);
    return packed;
}

TEST(AssetTable, BytesThatDoNotDecompressCountAsAbsentAndTheNextFallbackAnswers) {
    const std::string big(20'000, 'z');  // several 4 KiB steps
    const std::string good = compress(big);
    const FixtureTable fixture({
        {"/index.html", compress("<p>start</p>")},
        {"/big.js", good},
        {"/garbage", "not brotli at all"},
        {"/garbage.html", compress("<p>fallback</p>")},
        {"/cut.js", good.substr(0, good.size() / 2)},
        {"/trailing.js", good + "xx"},
    });
    const AssetTable table = fixture.table();

    EXPECT_EQ(table.get("/big.js"), big);
    EXPECT_FALSE(table.get("/garbage"));
    // Half of a valid stream ends early, and a valid stream with stray bytes after it does not end
    // where the entry does; get treats both like a missing key.
    EXPECT_FALSE(table.get("/cut.js"));
    EXPECT_FALSE(table.get("/trailing.js"));
    EXPECT_FALSE(table.get("/absent"));

    // With "/garbage" counted absent, the ".html" form answers next; "/cut.js" has no such form,
    // so the start page answers.
    EXPECT_EQ(serve_asset(table, "/garbage")->bytes, "<p>fallback</p>");
    EXPECT_EQ(serve_asset(table, "/cut.js")->key, "/index.html");
}

TEST(AssetTable, WithoutAStartPageAnUnknownPathHasNoAnswer) {
    const FixtureTable fixture({{"/only.js", compress("1")}});
    // Without "/index.html" there is no last fallback, so an unmatched path gets no answer while
    // an exact key still serves.
    EXPECT_FALSE(serve_asset(fixture.table(), "/"));
    EXPECT_EQ(serve_asset(fixture.table(), "/only.js")->bytes, "1");
}

TEST(PerfectHash, SendsEveryKeyToASlotOfItsOwn) {
    std::vector<std::string> owned;
    for (int i = 0; i < 300; ++i)
        owned.push_back("/_app/immutable/chunks/" + std::to_string(i * 7919) + ".js");
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    const PerfectHash hash = find_perfect_hash(keys);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A key's slot is its hash under the found seed modulo the slot count, and must hold that
        // key's own index, so no two of the 300 keys share a slot.
        const auto slot = hash.slots[asset_key_hash(keys[i], hash.seed) % hash.slots.size()];
        ASSERT_EQ(slot, static_cast<std::int16_t>(i));
    }
}

}  // namespace
}  // namespace zorv::config
