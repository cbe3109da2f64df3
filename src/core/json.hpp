#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zorv {

// Every JSON value the program answers or writes keeps its members in the order they were set.
using Json = nlohmann::ordered_json;

// Compact JSON text (no white space), non-ASCII written as UTF-8; invalid UTF-8 in a string becomes U+FFFD.
// A value made by JsonWriter gives back its text as it was written.
std::string to_json_text(const Json& value);

// Writes a compact JSON text piece by piece, byte for byte as to_json_text writes the same values, for an
// answer too large to build as a tree of values first (a folder of 100,000 entries): the tree would take
// several times the text's memory and most of the time.
class JsonWriter {
  public:
    // Room for about this many bytes, so that the text is seldom moved while it grows.
    void reserve(std::size_t bytes);
    // Punctuation, and keys that need no escaping, as they stand: `{"name":`.
    JsonWriter& raw(std::string_view text);
    // A JSON string.
    JsonWriter& string(std::string_view text);
    // One JSON string of the pieces joined.
    JsonWriter& string(std::initializer_list<std::string_view> pieces);
    // The same for pieces already known to be well-formed UTF-8 (what a JSON reader gave), which are not
    // checked again.
    JsonWriter& well_formed_string(std::initializer_list<std::string_view> pieces);
    JsonWriter& number(std::int64_t value);
    JsonWriter& boolean(bool value);

    // The text as a value that to_json_text gives back unchanged. It must be a whole answer: set inside
    // another value, it would be written as bytes.
    Json finish() &&;

  private:
    void put(std::string_view bytes);
    void escaped(std::string_view text);

    // text_[0, used_) is written; the rest is room.
    std::vector<std::uint8_t> text_;
    std::size_t used_ = 0;
};

// The deepest nesting of arrays and objects either reader takes: far beyond what any peer or page sends, and
// far within what a thread's stack can write out again.
inline constexpr int JSON_MAX_NESTING = 512;

// Reads one JSON text strictly: white space may surround the value (a byte order mark is not white space),
// nothing else may follow it, a key that occurs twice in one object is an error, and so is nesting deeper
// than JSON_MAX_NESTING. The failure is the reader's own text.
Result<Json> parse_strict(std::string_view text);

// Reads one JSON text the lenient way peers' answers are read: a key that occurs twice keeps its last value.
// As with parse_strict, nothing but white space may surround the value and nesting is bounded. The failure is
// the reader's own text.
Result<Json> parse_json(std::string_view text);

// An optional text as JSON: the string, or null when there is none.
Json text_or_null(const std::optional<std::string>& text);

// The value as a signed 64-bit integer, when it is a whole JSON number within that range. A fraction, an
// exponent form or a larger number gives none.
std::optional<std::int64_t> as_int64(const Json& value);

}  // namespace zorv
