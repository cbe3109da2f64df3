// The two JSON readers, and the writer: a value read and written again reads back as itself, and writing
// it piece by piece with JsonWriter gives the same text as the library.
#include "core/json.hpp"
#include "fuzz.hpp"

namespace {

using namespace zorv;

void write_with(JsonWriter& out, const Json& value) {
    if (value.is_object()) {
        out.raw("{");
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            out.raw(first ? "" : ",").string(key).raw(":");
            write_with(out, member);
            first = false;
        }
        out.raw("}");
    } else if (value.is_array()) {
        out.raw("[");
        for (std::size_t i = 0; i < value.size(); ++i) {
            out.raw(i == 0 ? "" : ",");
            write_with(out, value[i]);
        }
        out.raw("]");
    } else if (value.is_string()) {
        out.string(value.get_ref<const std::string&>());
    } else if (value.is_boolean()) {
        out.boolean(value.get<bool>());
    } else if (const auto whole = as_int64(value)) {
        out.number(*whole);
    } else {
        out.raw(to_json_text(value));  // null, a fraction, or beyond the signed range
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const auto strict = parse_strict(text);
    const auto lenient = parse_json(text);
    fuzz::check(!strict || lenient, "what the strict reader takes, the lenient one takes");
    if (!lenient) return 0;
    if (strict) fuzz::check(*strict == *lenient, "both readers read the same value");

    const std::string written = to_json_text(*lenient);
    const auto again = parse_strict(written);
    fuzz::check(again && to_json_text(*again) == written, "a value written reads back as itself");
    JsonWriter out;
    write_with(out, *lenient);
    fuzz::check(to_json_text(std::move(out).finish()) == written,
                "JsonWriter writes what the library writes");
    return 0;
}
