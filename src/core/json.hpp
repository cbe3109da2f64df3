#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zorv {

// Every JSON value the program answers or writes keeps its members in the order they were set.
using Json = nlohmann::ordered_json;

// Compact JSON text (no white space), non-ASCII written as UTF-8; invalid UTF-8 in a string becomes U+FFFD.
std::string to_json_text(const Json& value);

// Reads one JSON text strictly: white space may surround the value (a byte order mark is not white space),
// nothing else may follow it, and a key that occurs twice in one object is an error. The failure is the
// reader's own text.
Result<Json> parse_strict(std::string_view text);

// Reads one JSON text the lenient way peers' answers are read: a key that occurs twice keeps its last value.
// As with parse_strict, nothing but white space may surround the value. The failure is the reader's own text.
Result<Json> parse_json(std::string_view text);

// An optional text as JSON: the string, or null when there is none.
Json text_or_null(const std::optional<std::string>& text);

// The value as a signed 64-bit integer, when it is a whole JSON number within that range. A fraction, an
// exponent form or a larger number gives none.
std::optional<std::int64_t> as_int64(const Json& value);

}  // namespace zorv
