/*
 * Tests read_manifest, which turns the text of an update manifest into a parsed manifest or a
 * refusal, and package_for, which picks from a read manifest the entry for one target and install
 * kind. Expected entries come from entry and their JSON from platform_json, both built from the
 * same name, so an entry read back can be compared whole with the one written. The cases cover
 * both manifest shapes (a "platforms" object keyed by target, or one top-level "url" and
 * "signature"), refusals with the text each must contain, very long fields and the accepted forms
 * of dates and addresses.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zorv::updater {
namespace {

// The target every package_for call here asks for; the "-deb" and "-tar" keys in the manifests
// below are this target followed by an install kind.
constexpr std::string_view kTarget = "linux-x86_64";

// The entry read_manifest should yield from the text platform_json(name) writes: the same URL, and
// a signature of "sig-" followed by the name.
PackageEntry entry(std::string_view name) {
    return {"https://tessko.no/updates/files/" + std::string(name), "sig-" + std::string(name)};
}

std::string platform_json(std::string_view name) {
    return R"({"url":"https://tessko.no/updates/files/)" + std::string(name) + R"(","signature":"sig-)" +
           std::string(name) + R"("})";
}

TEST(ReadManifest, ReadsTheFieldsAndKeepsTheWholeManifest) {
    const std::string body =
        R"({"version":"0.1.3","notes":"Bedre speiling","pub_date":"2025-03-01T12:00:00Z",)"
        R"("platforms":{"linux-x86_64":)" +
        platform_json("a.tar.gz") + "}}";
    // version_text keeps the text as written while version holds its parsed parts.
    const auto manifest = read_manifest(body);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version_text, "0.1.3");
    EXPECT_EQ(manifest->version, (SemVer{0, 1, 3, "", ""}));
    EXPECT_EQ(manifest->notes, "Bedre speiling");
    EXPECT_EQ(manifest->pub_date, "2025-03-01T12:00:00Z");
    // raw must equal the strict parse of the whole body, so fields the manifest does not read into
    // members stay available through it.
    EXPECT_EQ(manifest->raw, *parse_strict(body));
    EXPECT_EQ(manifest->platforms.at("linux-x86_64"), entry("a.tar.gz"));
}

TEST(ReadManifest, ChoosesThePackageForThisInstallation) {
    const std::string all_three = R"({"version":"0.2.0","platforms":{"linux-x86_64":)" +
                                  platform_json("plain") + R"(,"linux-x86_64-deb":)" + platform_json("deb") +
                                  R"(,"linux-x86_64-tar":)" + platform_json("tar") + R"(,"windows-x86_64":)" +
                                  platform_json("windows") + "}}";
    const std::string plain_only = R"({"version":"0.2.0","platforms":{"linux-x86_64":)" +
                                   platform_json("plain") + R"(,"windows-x86_64-msi":)" +
                                   platform_json("msi") + "}}";
    const std::string other_only = R"({"version":"0.2.0","platforms":{"windows-x86_64":)" +
                                   platform_json("windows") + R"(,"linux-aarch64":)" + platform_json("arm") +
                                   "}}";
    const std::string one_target = R"({"version":"0.2.0","url":"https://tessko.no/updates/files/one",)"
                                   R"("signature":"sig-one"})";
    // Case holds the manifest by reference; the four strings above live until the end of the test,
    // so the references stay valid through the loop.
    struct Case {
        std::string_view what;
        const std::string& manifest;
        std::optional<std::string_view> kind;
        std::optional<PackageEntry> want;
    };
    // Traced: with kind "deb" in all_three the "linux-x86_64-deb" key wins over the plain key;
    // with plain_only and "deb" there is no "-deb" key, so the plain entry is chosen and
    // "windows-x86_64-msi" is ignored; other_only has no key for this target at all; one_target
    // has no "platforms", so its top-level entry serves whatever kind is asked.
    for (const Case& c : {
             Case{"the kind's own key first", all_three, "deb", entry("deb")},
             Case{"the other kind's own key", all_three, "tar", entry("tar")},
             Case{"no kind: the plain key", all_three, std::nullopt, entry("plain")},
             Case{"no key for the kind: the plain key", plain_only, "deb", entry("plain")},
             Case{"no key for this target", other_only, "tar", std::nullopt},
             Case{"no key for this target, no kind", other_only, std::nullopt, std::nullopt},
             Case{"one target", one_target, "deb", entry("one")},
         }) {
        const auto manifest = read_manifest(c.manifest);
        ASSERT_TRUE(manifest) << c.what << ": " << manifest.error();
        const auto chosen = package_for(*manifest, kTarget, c.kind);
        // Presence must match first; then the entries are compared when both exist, and when
        // neither does the refusal must begin with package_for's no-package wording.
        EXPECT_EQ(chosen.has_value(), c.want.has_value()) << c.what;
        if (chosen && c.want) {
            EXPECT_EQ(*chosen, *c.want) << c.what;
        }
        if (!chosen && !c.want) {
            EXPECT_TRUE(chosen.error().starts_with("Oppdateringen har ingen pakke")) << c.what;
        }
    }
}

TEST(ReadManifest, RefusesWhatIsNotAManifest) {
    const std::string good_platforms = R"("platforms":{"linux-x86_64":)" + platform_json("a") + "}";
    struct Case {
        std::string body;
        std::string_view why;
    };
    // A number for "version" is reported as missing, the parse_semver message is passed through
    // for "v0.1.3", a repeated key is refused, and a manifest with neither "platforms" nor a
    // top-level "url" is refused for the missing url.
    for (const Case& c : std::initializer_list<Case>{
             {"<html>Not Found</html>", ""},
             {"", ""},
             {R"(["0.1.3"])", "ikke et JSON-objekt"},
             {"{" + good_platforms + "}", "mangler \"version\""},
             {R"({"version":13,)" + good_platforms + "}", "mangler \"version\""},
             {R"({"version":"v0.1.3",)" + good_platforms + "}", "invalid version: v0.1.3"},
             {R"({"version":"0.1.3","version":"0.1.4",)" + good_platforms + "}", ""},
             {R"({"version":"0.1.3","notes":7,)" + good_platforms + "}", "\"notes\" er ikke en tekst"},
             {R"({"version":"0.1.3","pub_date":"1. mars 2025",)" + good_platforms + "}", "RFC 3339"},
             {R"({"version":"0.1.3","pub_date":"2025-13-01T00:00:00Z",)" + good_platforms + "}", "RFC 3339"},
             {R"({"version":"0.1.3","platforms":[]})", "\"platforms\" er ikke et objekt"},
             {R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":"https://x/a"}}})",
              "mangler \"signature\""},
             {R"({"version":"0.1.3","platforms":{"linux-x86_64":{"signature":"s"}}})", "mangler \"url\""},
             {R"({"version":"0.1.3","platforms":)"
              R"({"linux-x86_64":{"url":"file:///etc/passwd","signature":"s"}}})",
              "ingen gyldig http(s)-adresse"},
             {R"({"version":"0.1.3"})", "manifestet mangler \"url\""},
         }) {
        const auto manifest = read_manifest(c.body);
        ASSERT_FALSE(manifest) << c.body;
        EXPECT_TRUE(manifest.error().starts_with("Oppdateringsmanifestet er ugyldig: ")) << manifest.error();
        // find of an empty `why` returns 0, so the cases with "" check only that the text is
        // refused and carries the common prefix.
        EXPECT_NE(manifest.error().find(c.why), std::string::npos) << manifest.error();
    }
}

// A manifest arrives before any signature is checked, so nothing in it may be able to end the program: a
// field of tens of thousands of characters is read or refused like a short one, and a manifest beyond the cap
// is refused whole.
TEST(ReadManifest, LongFieldsAreReadOrRefusedWithoutEndingTheProgram) {
    // Each value is over 40,000 characters: a date with a 40,000-digit fraction, a URL with a
    // 40,000-character path, and an address whose 40,000-character host ends in a blank, which
    // must be refused as an address rather than fail in some other way.
    const std::string long_fraction = "2025-03-01T12:00:00." + std::string(40'000, '1') + "Z";
    const std::string long_url = "https://tessko.no/" + std::string(40'000, 'a');
    const std::string long_host = "https://" + std::string(40'000, 'h') + " ";
    const auto one_target = [](std::string_view date, std::string_view url) {
        return R"({"version":"0.1.3","pub_date":")" + std::string(date) + R"(","url":")" + std::string(url) +
               R"(","signature":"s"})";
    };
    const auto date = read_manifest(one_target(long_fraction, "https://a/b"));
    ASSERT_TRUE(date) << date.error();
    EXPECT_EQ(date->pub_date, long_fraction);
    const auto url = read_manifest(one_target("2025-03-01T12:00:00Z", long_url));
    ASSERT_TRUE(url) << url.error();
    // With no "platforms" in the text, the top-level url and signature are read into `single`.
    EXPECT_EQ(url->single->url, long_url);
    const auto bad_url = read_manifest(one_target("2025-03-01T12:00:00Z", long_host));
    ASSERT_FALSE(bad_url);
    EXPECT_NE(bad_url.error().find("ingen gyldig http(s)-adresse"), std::string::npos) << bad_url.error();

    // 2 << 20 appends 2,097,152 spaces; blanks after the closing brace are valid JSON, so the
    // refusal can come from the size alone.
    const std::string too_large =
        one_target("2025-03-01T12:00:00Z", "https://a/b") + std::string(2 << 20, ' ');
    const auto refused = read_manifest(too_large);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Oppdateringsmanifestet er ugyldig: ")) << refused.error();
}

TEST(ReadManifest, ReadsDatesAndAddressesByTheirForms) {
    struct Case {
        std::string_view date;
        bool valid;
    };
    // Accepted are a lower-case "t", a leap second 60 with a fraction and a -23:59 offset; each
    // refused date breaks one rule: no offset, a fraction without digits, a blank as separator, a
    // month, day, hour, minute, second or offset part out of range, an offset without its colon, a
    // two-digit year, a trailing blank, or a non-ASCII character in front.
    for (const Case& c : std::initializer_list<Case>{
             {"2025-03-01T12:00:00Z", true},
             {"2025-03-01t23:59:60.5-23:59", true},
             {"2025-12-31T00:00:00+00:00", true},
             {"2025-03-01T12:00:00", false},
             {"2025-03-01T12:00:00.Z", false},
             {"2025-03-01 12:00:00Z", false},
             {"2025-00-01T12:00:00Z", false},
             {"2025-03-32T12:00:00Z", false},
             {"2025-03-01T24:00:00Z", false},
             {"2025-03-01T12:60:00Z", false},
             {"2025-03-01T12:00:61Z", false},
             {"2025-03-01T12:00:00+24:00", false},
             {"2025-03-01T12:00:00+01:60", false},
             {"2025-03-01T12:00:00+0100", false},
             {"25-03-01T12:00:00Z", false},
             {"2025-03-01T12:00:00Z ", false},
             {"\u0662025-03-01T12:00:00Z", false},
         }) {
        // The one-target form with a plain http URL is used, so only the date decides whether the
        // manifest is read.
        const auto read = read_manifest(R"({"version":"0.1.3","pub_date":")" + std::string(c.date) +
                                        R"(","url":"http://a/b","signature":"s"})");
        EXPECT_EQ(read.has_value(), c.valid) << c.date;
    }
    struct Address {
        std::string_view url;
        bool valid;
    };
    // An upper-case scheme, a port with query and fragment, and a non-ASCII path are accepted; an
    // empty host, a blank in the path, a backslash in the host, a scheme other than http or https,
    // and a leading blank are refused.
    for (const Address& c : std::initializer_list<Address>{
             {"https://tessko.no/a.tar.gz", true},
             {"HTTP://tessko.no", true},
             {"http://h:8080/x?y=%20#z", true},
             {"http://h/\u00e6", true},
             {"http:///a", false},
             {"http://", false},
             {"https://h/a b", false},
             {"https://h\\t/a", false},
             {"ftp://h/a", false},
             {" https://h/a", false},
         }) {
        const auto read =
            read_manifest(R"({"version":"0.1.3","url":")" + std::string(c.url) + R"(","signature":"s"})");
        EXPECT_EQ(read.has_value(), c.valid) << c.url;
    }
}

TEST(ReadManifest, TakesOptionalFieldsAsNoneWhenNullOrAbsent) {
    // "notes" given as null and "pub_date" left out must both read as nullopt, not as a refusal.
    const auto manifest = read_manifest(R"({"version":"0.1.3","notes":null,"platforms":{"linux-x86_64":)" +
                                        platform_json("a") + "}}");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->notes, std::nullopt);
    EXPECT_EQ(manifest->pub_date, std::nullopt);
    // A fraction with a numeric offset, and a lower-case "t" with a lower-case "z", are both
    // accepted forms.
    for (std::string_view date : {"2025-03-01T12:00:00.123+01:00", "2025-03-01t12:00:00z"}) {
        EXPECT_TRUE(read_manifest(R"({"version":"0.1.3","pub_date":")" + std::string(date) +
                                  R"(","url":"http://a/b",)"
                                  R"("signature":"s"})"))
            << date;
    }
}

}  // namespace
}  // namespace zorv::updater
