#include "core/json.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(StrictJson, RejectsWhatALenientReaderWouldLetThrough) {
    const struct {
        const char* text;
        bool reads;
    } cases[] = {
        {R"({"a":1})", true},
        {" \n {\"a\":1} \r\n\t", true},
        {R"({"a":{"b":1},"b":2})", true},  // the same key in different objects
        {R"([{"a":1},{"a":2}])", true},
        {R"({"a":1,"a":1})", false},        // duplicate key
        {R"({"o":{"k":1,"k":2}})", false},  // duplicate key in a nested object
        {R"({"a":1} x)", false},            // something after the value
        {R"({"a":1}{})", false},
        {"\xEF\xBB\xBF{}", false},  // byte order mark
        {"", false},
        {R"({"a":"\xff"})", false},  // invalid UTF-8 inside a string
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_strict(c.text).has_value(), c.reads) << c.text;
    }
    EXPECT_NE(parse_strict(R"({"k":1,"k":2})").error().find("duplicate field `k`"), std::string::npos);
}

// The lenient reader differs from the strict one only on keys that occur twice: around the value it allows
// white space alone, and a byte order mark is not white space.
TEST(LenientJson, AllowsDuplicateKeysButNothingButWhiteSpaceAroundTheValue) {
    EXPECT_EQ(parse_json(R"({"k":1,"k":2})").value(), Json::parse(R"({"k":2})"));
    EXPECT_EQ(parse_json(" \n {\"bytes\":5} \r\n\t").value(), Json::parse(R"({"bytes":5})"));
    for (const char* text : {"\xEF\xBB\xBF{\"bytes\":5}", "{\"bytes\":5} x", "{}{}", "", " "}) {
        EXPECT_FALSE(parse_json(text)) << text;
    }
    EXPECT_EQ(parse_json("\xEF\xBB\xBF{}").error(), parse_strict("\xEF\xBB\xBF{}").error());
}

// A value nested hundreds of thousands of levels deep (a megabyte of brackets from a peer) would overflow the
// stack of whatever wrote it out again; both readers refuse it, and take the deepest nesting they allow.
TEST(BothReaders, RefuseNestingBeyondTheLimitAndWriteWhatTheyTake) {
    const auto nested = [](std::size_t depth, std::string_view inner = "") {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : R"({"k":)";
        text += inner.empty() ? "1" : inner;
        for (std::size_t i = depth; i > 0; --i) text += (i - 1) % 2 == 0 ? "]" : "}";
        return text;
    };
    const std::size_t limit = JSON_MAX_NESTING;
    for (const auto& read : {parse_strict, parse_json}) {
        const auto deepest = read(nested(limit));
        ASSERT_TRUE(deepest) << deepest.error();
        EXPECT_EQ(to_json_text(*deepest), nested(limit));
        EXPECT_TRUE(read(nested(limit, R"("[[[[{{{{")")));  // brackets inside a text do not nest
        for (const std::size_t depth : {limit + 1, std::size_t{400'000}}) {
            const auto refused = read(nested(depth));
            if (refused) (void)to_json_text(*refused);  // what the refusal protects
            ASSERT_FALSE(refused) << depth;
            EXPECT_EQ(refused.error(), "arrays and objects nested deeper than 512 levels");
        }
    }
}

TEST(StrictJson, Int64OnlyForWholeNumbersInRange) {
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"42", 42},
        {"-5", -5},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"4.2", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\"7\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(as_int64(Json::parse(c.text)), c.value) << c.text;
}

TEST(StrictJson, WritesCompactUtf8InInsertionOrder) {
    Json record{{"z", 1}, {"a", "Åker 🌙"}, {"m", nullptr}};
    EXPECT_EQ(to_json_text(record), R"({"z":1,"a":"Åker 🌙","m":null})");
    EXPECT_EQ(to_json_text(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

// What the JSON library itself writes: the reference for the program's own faster writing of texts.
std::string library_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Texts are escaped by the program's own code, in to_json_text and in JsonWriter; pages read both, so they
// must write what the library writes, byte for byte.
TEST(JsonText, TextsAreWrittenAsTheLibraryWritesThem) {
    const std::string texts[] = {"",
                                 "plain",
                                 "\"quoted\" and back\\slash, long enough for a word or two",
                                 std::string("nul \0, bell \a, escape \x1b, unit \x1f, del \x7f", 36),
                                 "\b\f\n\r\t",
                                 "Åker 🌙 \u2028 </script>",
                                 "cut \xc3 off",
                                 "lone \xff and \xed\xa0\x80 surrogate"};
    for (const std::string& text : texts) {
        EXPECT_EQ(to_json_text(Json(text)), library_text(Json(text))) << text;
        JsonWriter out;
        out.string(text);
        EXPECT_EQ(to_json_text(std::move(out).finish()), library_text(Json(text))) << text;
    }

    JsonWriter record;
    record.raw(R"({"path":)").string({"Bilder/\"2024\"", "/", "a\tb"}).raw(R"(,"n":[)");
    record.number(INT64_MIN).raw(",").number(0).raw(",").number(INT64_MAX).raw("],\"b\":[");
    record.boolean(true).raw(",").boolean(false).raw("]}");
    const Json same{{"path", "Bilder/\"2024\"/a\tb"}, {"n", {INT64_MIN, 0, INT64_MAX}}, {"b", {true, false}}};
    EXPECT_EQ(to_json_text(std::move(record).finish()), library_text(same));

    JsonWriter joined;
    joined.string({"ok/", "bad \xff"});
    EXPECT_EQ(to_json_text(std::move(joined).finish()), library_text(Json("ok/bad \xff")))
        << "ill-formed UTF-8 in one piece is replaced as in the whole";
}

}  // namespace
}  // namespace zorv
