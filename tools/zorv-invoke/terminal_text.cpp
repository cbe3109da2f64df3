#include "terminal_text.hpp"

#include <cstdio>

#include "platform/utf8.hpp"

namespace zorv::invoke {
namespace {

// "\xHH" for a byte below 0x80, or "\uHHHH" for a code point up to U+FFFF.
void append_escape(std::string& out, const char* format, unsigned value) {
    char escape[8];
    const int length = std::snprintf(escape, sizeof escape, format, value);
    out.append(escape, static_cast<std::size_t>(length));
}

// The C1 control that starts at `at` in well-formed UTF-8, as its code point; 0 when none does. Every C1
// control is two bytes, C2 80 to C2 9F.
unsigned c1_control_at(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size() || static_cast<unsigned char>(text[at]) != 0xC2) return 0;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    return second >= 0x80 && second <= 0x9F ? second : 0;
}

// U+2028 or U+2029 when it starts at `at` in well-formed UTF-8 (E2 80 A8, E2 80 A9); 0 otherwise.
unsigned line_separator_at(std::string_view text, std::size_t at) {
    if (text.substr(at, 2) != "\xE2\x80" || at + 2 >= text.size()) return 0;
    const auto third = static_cast<unsigned char>(text[at + 2]);
    return third == 0xA8 || third == 0xA9 ? 0x2000u + (third - 0x80u) : 0;
}

}  // namespace

std::string terminal_text(std::string_view text) {
    const std::string whole = platform::decode_lossy(text);
    std::string out;
    out.reserve(whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const auto byte = static_cast<unsigned char>(whole[i]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
            append_escape(out, "\\x%02x", byte);
        } else if (const unsigned control = c1_control_at(whole, i)) {
            append_escape(out, "\\u%04x", control);
            ++i;
        } else {
            out.push_back(whole[i]);
        }
    }
    return out;
}

std::string terminal_json(std::string_view json_text) {
    // These bytes occur only inside the text's strings: outside them, JSON is ASCII punctuation, numbers and
    // literals.
    std::string out;
    out.reserve(json_text.size());
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        if (json_text[i] == '\x7F') {
            out += "\\u007f";
        } else if (const unsigned control = c1_control_at(json_text, i)) {
            append_escape(out, "\\u%04x", control);
            ++i;
        } else if (const unsigned separator = line_separator_at(json_text, i)) {
            append_escape(out, "\\u%04x", separator);
            i += 2;
        } else {
            out.push_back(json_text[i]);
        }
    }
    return out;
}

}  // namespace zorv::invoke
