#include "core/json.hpp"

#include <limits>
#include <unordered_set>
#include <vector>

namespace zorv {
namespace {

struct DuplicateKey {
    std::string key;
};

// The library skips a byte order mark before the value without a word. Neither reader does: only white space
// may surround the value, and a byte order mark is not white space.
std::optional<std::string> byte_order_mark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return "byte order mark before the JSON value";
    return std::nullopt;
}

}  // namespace

std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse_strict(std::string_view text) {
    if (auto refused = byte_order_mark(text)) return fail(*refused);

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
    if (auto refused = byte_order_mark(text)) return fail(*refused);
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
