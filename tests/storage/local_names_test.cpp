#include "storage/local_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/json.hpp"
#include "core/rclone.hpp"
#include "storage/storage_fixture.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

using LocalNamesWithRclone = test::StorageTest;

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The names rclone reads from a local folder are what the storage is given: rclone_spelling must say for
// every name what the real rclone makes of it, or a name would be let through that lands under another.
TEST_F(LocalNamesWithRclone, SpellsEveryNameAsRcloneDoes) {
    std::vector<std::string> names;
    // Every ASCII character but the separator and NUL, the control pictures and their neighbours, the quote,
    // the fullwidth stand-ins for "/" and ".", U+FFFD itself, and bytes that are not UTF-8.
    for (char32_t c = 0x01; c <= 0x7F; ++c) {
        if (c != '/') names.push_back("x" + utf8(c) + "y");
    }
    for (char32_t c = 0x2400; c <= 0x2426; ++c) names.push_back("x" + utf8(c) + "y");
    for (const char32_t c : {U'\u201A', U'\u201B', U'\u201C', U'\uFF0E', U'\uFF0F', U'\uFFFD'})
        names.push_back("x" + utf8(c) + "y");
    for (const char* odd : {"bad\xff",
                            "c\xe2\x82"
                            "d",
                            "e\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"})
        names.emplace_back(odd);
    for (const char* whole : {"\xEF\xBC\x8E", "\xEF\xBC\x8E\xEF\xBC\x8E", " lead", "trail ", "..."})
        names.emplace_back(whole);
    const fs::path folder = scratch / "names";
    for (const std::string& name : names) test::write_file(folder / name, "");

    auto output = run_rclone("lsjson", {folder.string(), "--no-mimetype", "--no-modtime"});
    ASSERT_TRUE(output) << output.error();
    auto listing = parse_json(*output);
    ASSERT_TRUE(listing) << listing.error();
    std::set<std::string> listed;
    for (const Json& item : *listing) listed.insert(item["Name"].get<std::string>());
    std::set<std::string> spelled;
    for (const std::string& name : names) spelled.insert(rclone_spelling(name));
    EXPECT_EQ(spelled, listed);
    EXPECT_EQ(listed.size(), names.size());
}

TEST(LocalNames, FaultsOfOneName) {
    const struct {
        const char* name;
        LocalNameFault fault;
    } cases[] = {
        {"report.pdf", LocalNameFault::None},
        {"Årsrapport – endelig ✅.pdf", LocalNameFault::None},
        {" spaces around ", LocalNameFault::None},
        {"x\xE2\x90\x80y", LocalNameFault::None},  // U+2400, which rclone leaves as it is
        {"a\xEF\xBC\x8F"
         "b",
         LocalNameFault::None},  // U+FF0F
        {"report\tfinal.txt", LocalNameFault::Respelled},
        {"line\nbreak", LocalNameFault::Respelled},
        {"carriage\r", LocalNameFault::Respelled},
        {"escape\x1b[31m", LocalNameFault::Respelled},
        {"delete\x7f", LocalNameFault::Respelled},
        {"report\xE2\x90\x89"
         "final.txt",
         LocalNameFault::Respelled},                     // U+2409, a tab's picture
        {"it\xE2\x80\x9Bs", LocalNameFault::Respelled},  // U+201B
        {"bad\xff.txt", LocalNameFault::Respelled},
        {".zorv-0123456789abcdef.part", LocalNameFault::TransferForm},
        {".zorv-0123456789abcdef.old", LocalNameFault::TransferForm},
        {".zorv-0123456789ABCDEF.part", LocalNameFault::None},
        {".zorv-0123456789abcdef.partial", LocalNameFault::None},
    };
    for (const auto& c : cases) EXPECT_EQ(local_name_fault(c.name), c.fault) << c.name;
}

TEST(LocalNames, TheRefusalShowsWhatIsThere) {
    EXPECT_EQ(
        refusal_text("/home/kari/report\tfinal.txt", LocalNameFault::Respelled, 0,
                     "ingenting ble lastet opp."),
        "«/home/kari/report\\tfinal.txt» har tegn som lagringsplassen ville lagret under et annet navn — "
        "ingenting ble lastet opp.");
    EXPECT_EQ(
        refusal_text("a/\x1b[31m\r\n\x7f\xff\xE2\x90\x89", LocalNameFault::Respelled, 2, "slutt."),
        "«a/\\x1b[31m\\r\\n\\x7f\\xff\xE2\x90\x89» og 2 til har tegn som lagringsplassen ville lagret under "
        "et annet navn — slutt.");
    EXPECT_EQ(
        refusal_text("ferie/.zorv-0123456789abcdef.part", LocalNameFault::TransferForm, 0, "slutt."),
        "«ferie/.zorv-0123456789abcdef.part» har samme form som programmets egne midlertidige navn — slutt.");
}

// Every refused item below a folder, at any depth, by its path inside the folder; a link is not followed.
TEST_F(LocalNamesWithRclone, FindsTheRefusedItemsBelowAFolder) {
    const fs::path folder = scratch / "ferie";
    test::write_file(folder / "ok.txt", "");
    test::write_file(folder / "sub/report\tfinal.txt", "");
    test::write_file(folder / "sub/.zorv-0123456789abcdef.old/x.txt", "");
    test::write_file(folder / "line\nbreak/inside.txt", "");
    test::write_file(scratch / "elsewhere/bad\x1b.txt", "");
    fs::create_directory_symlink(scratch / "elsewhere", folder / "link");

    const auto refused = refused_names_below(folder);
    std::vector<std::pair<std::string, LocalNameFault>> found;
    for (const RefusedName& item : refused) found.emplace_back(item.path, item.fault);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, LocalNameFault>>{
                         {"line\nbreak", LocalNameFault::Respelled},
                         {"sub/.zorv-0123456789abcdef.old", LocalNameFault::TransferForm},
                         {"sub/report\tfinal.txt", LocalNameFault::Respelled},
                     }));
    EXPECT_TRUE(refused_names_below(scratch / "elsewhere/../missing").empty());

    // A folder the caller skips is not looked into; the folder itself still is looked at.
    found.clear();
    for (const RefusedName& item : refused_names_below(
             folder, [](std::string_view inside) { return inside == "sub" || inside == "line\nbreak"; }))
        found.emplace_back(item.path, item.fault);
    EXPECT_EQ(
        found,
        (std::vector<std::pair<std::string, LocalNameFault>>{{"line\nbreak", LocalNameFault::Respelled}}));
}

}  // namespace
}  // namespace zorv
