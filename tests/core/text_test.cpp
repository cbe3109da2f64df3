#include "core/text.hpp"

#include <gtest/gtest.h>

#include "platform/utf8.hpp"

namespace zorv {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n a\r\n", "a"},
        {"\u00A0a\u3000", "a"},              // no-break space, ideographic space
        {"\u2003\u2028a\u0085", "a"},        // em space, line separator, next line
        {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero width space is not white space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, LowerCasesWithTheFullMapping) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"README", "readme"}, {"ÅKER Æble ØL", "åker æble øl"},
        {"İ", "i\u0307"},                                  // one letter becomes two code points
        {"ΟΔΟΣ", "οδος"},                                  // final sigma
        {"ß", "ß"},           {"ÅKER\xff", "åker\uFFFD"},  // ill-formed UTF-8 is replaced
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(Utf8, LossyDecodingReplacesEachIllFormedPart) {
    const struct {
        std::string in;
        std::string out;
        bool valid;
    } cases[] = {
        {"plain", "plain", true},
        {"Åker 🌙", "Åker 🌙", true},
        {"a\xff"
         "b",
         "a\uFFFD"
         "b",
         false},
        {"\xE2\x82", "\uFFFD", false},  // truncated sequence: one replacement
        {"\xF0\x9F\x8C"
         "x",
         "\uFFFD"
         "x",
         false},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", false},            // encoded surrogate
        {"\xC0\xAF", "\uFFFD\uFFFD", false},                      // overlong form
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", false},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::decode_lossy(c.in), c.out);
        EXPECT_EQ(platform::valid_utf8(c.in), c.valid);
    }
}

}  // namespace
}  // namespace zorv
