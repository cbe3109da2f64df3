#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "platform/utf8.hpp"

namespace zorv {
namespace {

struct DuplicateKey {
    std::string key;
};

// True when arrays and objects nest deeper than JSON_MAX_NESTING anywhere in the text (brackets inside
// strings do not count).
bool nested_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > JSON_MAX_NESTING) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// What neither reader takes, before the library sees the text. The library skips a byte order mark before the
// value without a word; only white space may surround the value, and a byte order mark is not white space.
// Writing a value out again recurses once per level of nesting, so a text nested deeper than the limit is
// refused before it becomes a value that no thread's stack could write.
std::optional<std::string> refused_before_reading(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return "byte order mark before the JSON value";
    if (nested_too_deep(text))
        return "arrays and objects nested deeper than " + std::to_string(JSON_MAX_NESTING) + " levels";
    return std::nullopt;
}

// Marks the binary values that JsonWriter makes. The JSON readers never make a binary value, so no text read
// from outside can pass for one.
constexpr std::uint64_t kWrittenText = 0x7a6f7276;

bool is_written_text(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kWrittenText;
}

// The escape to_json_text writes for '"', '\\' or a control character: the two-character form where JSON has
// one, else \u00xx with lower-case hex digits. Every other character, U+007F and all of UTF-8 included, is
// written as it is.
std::string_view escape_for(unsigned char c, char (&scratch)[7]) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            static constexpr char kHex[] = "0123456789abcdef";
            scratch[0] = '\\';
            scratch[1] = 'u';
            scratch[2] = '0';
            scratch[3] = '0';
            scratch[4] = kHex[c >> 4];
            scratch[5] = kHex[c & 0xF];
            return {scratch, 6};
    }
}

// True when one of the eight bytes is below 0x20, '"' or '\\': the word tests for a byte below a bound and
// for a zero byte, on all eight bytes at once.
constexpr bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const auto has_zero_byte = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    const bool below_space = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
    return below_space || has_zero_byte(word ^ (kOnes * '"')) || has_zero_byte(word ^ (kOnes * '\\'));
}

// Hands `put` the text in pieces with every '"', '\\' and control character escaped as to_json_text escapes
// it. The text must be well-formed UTF-8.
template <class Put>
void write_escaped(std::string_view text, Put put) {
    std::size_t plain = 0;  // text[plain, i) needs no escape and is not handed on yet
    char scratch[7];
    for (std::size_t i = 0; i < text.size();) {
        // Most text needs no escape at all: it is passed over eight bytes at a time.
        if (std::uint64_t word; i + 8 <= text.size()) {
            std::memcpy(&word, text.data() + i, sizeof word);
            if (!needs_escape(word)) {
                i += 8;
                continue;
            }
        }
        const std::size_t end = std::min(text.size(), i + 8);
        for (; i < end; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            put(text.substr(plain, i - plain));
            put(escape_for(c, scratch));
            plain = i + 1;
        }
    }
    put(text.substr(plain));
}

}  // namespace

std::string to_json_text(const Json& value) {
    if (is_written_text(value)) {
        const auto& text = value.get_binary();
        return std::string(reinterpret_cast<const char*>(text.data()), text.size());
    }
    // A long text, such as a picture's data URL, escaped here many times faster than by the library, and
    // to the same bytes.
    if (value.is_string() && platform::valid_utf8(value.get_ref<const std::string&>())) {
        const std::string& text = value.get_ref<const std::string&>();
        std::string quoted;
        quoted.reserve(text.size() + 2);
        quoted += '"';
        write_escaped(text, [&quoted](std::string_view bytes) { quoted += bytes; });
        quoted += '"';
        return quoted;
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void JsonWriter::reserve(std::size_t bytes) {
    if (bytes > text_.size()) text_.resize(bytes);
}

void JsonWriter::put(std::string_view bytes) {
    if (text_.size() - used_ < bytes.size()) text_.resize(std::max(2 * text_.size(), used_ + bytes.size()));
    std::memcpy(text_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

JsonWriter& JsonWriter::raw(std::string_view text) {
    put(text);
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    return string({text});
}

JsonWriter& JsonWriter::string(std::initializer_list<std::string_view> pieces) {
    // Ill-formed UTF-8 is rare: it goes the library's way, which replaces it as to_json_text does.
    if (!std::ranges::all_of(pieces, platform::valid_utf8)) {
        std::string joined;
        for (const std::string_view piece : pieces) joined += piece;
        return raw(to_json_text(Json(std::move(joined))));
    }
    return well_formed_string(pieces);
}

JsonWriter& JsonWriter::well_formed_string(std::initializer_list<std::string_view> pieces) {
    put("\"");
    for (const std::string_view piece : pieces) escaped(piece);
    put("\"");
    return *this;
}

void JsonWriter::escaped(std::string_view text) {
    write_escaped(text, [this](std::string_view bytes) { put(bytes); });
}

JsonWriter& JsonWriter::number(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

JsonWriter& JsonWriter::boolean(bool value) {
    return raw(value ? "true" : "false");
}

Json JsonWriter::finish() && {
    text_.resize(used_);
    return Json::binary(std::move(text_), kWrittenText);
}

Result<Json> parse_strict(std::string_view text) {
    if (auto refused = refused_before_reading(text)) return fail(*refused);

    std::vector<std::unordered_set<std::string>> open_objects;
    const Json::parser_callback_t track_keys = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.back().insert(parsed.get<std::string>()).second) {
                    throw DuplicateKey{parsed.get<std::string>()};
                }
                break;
            case Json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            default:
                break;
        }
        return true;
    };
    try {
        return Json::parse(text, track_keys);
    } catch (const DuplicateKey& duplicate) {
        return fail("duplicate field `" + duplicate.key + "`");
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
}

Result<Json> parse_json(std::string_view text) {
    if (auto refused = refused_before_reading(text)) return fail(*refused);
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
}

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

std::optional<std::int64_t> as_int64(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace zorv
