// The UTF-8 and text helpers every reader uses, and the JSON writer's strings, which must be byte for byte
// what the JSON library writes.
#include "core/text.hpp"
#include "core/json.hpp"
#include "fuzz.hpp"
#include "platform/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const std::string_view bytes = fuzz::text_of(data, size);
    // This decides whether the trimming and lower-case checks below run at all.
    const bool valid = platform::valid_utf8(bytes);
    // This must give well-formed text for any bytes, and leave well-formed input unchanged.
    const std::string decoded = platform::decode_lossy(bytes);
    fuzz::check(platform::valid_utf8(decoded), "a lossy decode is well-formed");
    fuzz::check(!valid || decoded == bytes, "well-formed text decodes to itself");

    JsonWriter writer;
    writer.string(bytes);
    fuzz::check(to_json_text(std::move(writer).finish()) == to_json_text(Json(std::string(bytes))),
                "the JSON writer writes what the JSON library writes");
    JsonWriter pieces;
    // The split is at size / 2: for 5 bytes the pieces are bytes 0 to 1 and 2 to 4. It may fall
    // inside a multi-byte character, and the written string must still equal the whole one.
    pieces.string({bytes.substr(0, size / 2), bytes.substr(size / 2)});
    fuzz::check(to_json_text(std::move(pieces).finish()) == to_json_text(Json(std::string(bytes))),
                "a string in pieces is written as the whole");
    // Malformed input stops here, so the trimming and lower-casing helpers only ever see
    // well-formed text.
    if (!valid) return 0;

    const std::string trimmed = trim_white_space(bytes);
    // A second trim must find nothing left to remove at either end.
    fuzz::check(trim_white_space(trimmed) == trimmed, "trimming twice changes nothing");
    fuzz::check(trim_trailing_white_space(trimmed) == trimmed,
                "a trimmed text has no white space at its end");
    fuzz::check(platform::valid_utf8(to_lower_full(bytes)), "lower case is well-formed");
    return 0;
}
