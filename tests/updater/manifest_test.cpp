#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zorv::updater {
namespace {

constexpr std::string_view kTarget = "linux-x86_64";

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
    const auto manifest = read_manifest(body);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version_text, "0.1.3");
    EXPECT_EQ(manifest->version, (SemVer{0, 1, 3, "", ""}));
    EXPECT_EQ(manifest->notes, "Bedre speiling");
    EXPECT_EQ(manifest->pub_date, "2025-03-01T12:00:00Z");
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
    struct Case {
        std::string_view what;
        const std::string& manifest;
        std::optional<std::string_view> kind;
        std::optional<PackageEntry> want;
    };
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
    for (
        const Case& c : std::initializer_list<Case>{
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
            {R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":"file:///etc/passwd","signature":"s"}}})",
             "ingen gyldig http(s)-adresse"},
            {R"({"version":"0.1.3"})", "manifestet mangler \"url\""},
        }) {
        const auto manifest = read_manifest(c.body);
        ASSERT_FALSE(manifest) << c.body;
        EXPECT_TRUE(manifest.error().starts_with("Oppdateringsmanifestet er ugyldig: ")) << manifest.error();
        EXPECT_NE(manifest.error().find(c.why), std::string::npos) << manifest.error();
    }
}

TEST(ReadManifest, TakesOptionalFieldsAsNoneWhenNullOrAbsent) {
    const auto manifest = read_manifest(R"({"version":"0.1.3","notes":null,"platforms":{"linux-x86_64":)" +
                                        platform_json("a") + "}}");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->notes, std::nullopt);
    EXPECT_EQ(manifest->pub_date, std::nullopt);
    for (std::string_view date : {"2025-03-01T12:00:00.123+01:00", "2025-03-01t12:00:00z"}) {
        EXPECT_TRUE(read_manifest(R"({"version":"0.1.3","pub_date":")" + std::string(date) +
                                  R"(","url":"http://a/b",)"
                                  R"("signature":"s"})"))
            << date;
    }
}

}  // namespace
}  // namespace zorv::updater
