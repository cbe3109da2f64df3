#include "storage/listing.hpp"

#include <algorithm>
#include <numeric>

#include <simdjson.h>

#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "core/text.hpp"

namespace zorv {
namespace {

constexpr std::string_view kUnreadableListing = "Kunne ikke tolke fil-liste: ";

enum class Field { Name, Size, IsDir, ModTime, Other };

Field field_named(std::string_view key) {
    if (key == "Name") return Field::Name;
    if (key == "Size") return Field::Size;
    if (key == "IsDir") return Field::IsDir;
    if (key == "ModTime") return Field::ModTime;
    return Field::Other;
}

const char* name_of(Field field) {
    switch (field) {
        case Field::Name:
            return "Name";
        case Field::Size:
            return "Size";
        case Field::IsDir:
            return "IsDir";
        default:
            return "ModTime";
    }
}

const char* expected_for(Field field) {
    switch (field) {
        case Field::Size:
            return "a whole number within the signed 64-bit range";
        case Field::IsDir:
            return "true or false";
        default:
            return "a string";
    }
}

std::string describe(simdjson::dom::element value) {
    switch (value.type()) {
        case simdjson::dom::element_type::NULL_VALUE:
            return "null";
        case simdjson::dom::element_type::BOOL:
            return "a boolean";
        case simdjson::dom::element_type::STRING:
            return "a string";
        case simdjson::dom::element_type::ARRAY:
            return "an array";
        case simdjson::dom::element_type::OBJECT:
            return "an object";
        default:
            return "the number " + simdjson::minify(value);
    }
}

Result<LsJsonItem> read_item(simdjson::dom::element element) {
    simdjson::dom::object object;
    if (element.get_object().get(object)) return fail("it is " + describe(element) + ", not an object");
    LsJsonItem item;
    unsigned seen = 0;
    for (const simdjson::dom::key_value_pair member : object) {
        const Field field = field_named(member.key);
        if (field == Field::Other) continue;
        const unsigned bit = 1u << static_cast<unsigned>(field);
        if (seen & bit) return fail(std::string("`") + name_of(field) + "` is given twice");
        seen |= bit;
        const auto wrong = [&] {
            return fail(std::string("`") + name_of(field) + "` is " + describe(member.value) + ", not " +
                        expected_for(field));
        };
        std::string_view text;
        switch (field) {
            case Field::Size:
                if (member.value.get_int64().get(item.Size)) return wrong();
                break;
            case Field::IsDir:
                if (member.value.get_bool().get(item.IsDir)) return wrong();
                break;
            default:
                if (member.value.get_string().get(text)) return wrong();
                (field == Field::Name ? item.Name : item.ModTime) = text;
                break;
        }
    }
    for (const Field field : {Field::Name, Field::Size, Field::IsDir, Field::ModTime}) {
        if (!(seen & (1u << static_cast<unsigned>(field))))
            return fail(std::string("`") + name_of(field) + "` is missing");
    }
    return item;
}

// What an entry is ordered by: folders first, then the lower-cased name's bytes (UTF-8 bytes compare in code
// point order, and std::string compares bytes as unsigned).
struct SortKey {
    bool is_dir;
    std::string lowered;
};

SortKey sort_key(const RemoteEntry& entry) {
    return {entry.is_dir, to_lower_full(entry.name)};
}

bool goes_before(const SortKey& a, const SortKey& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.lowered < b.lowered;
}

}  // namespace

Result<std::vector<LsJsonItem>> parse_lsjson(std::string_view output) {
    // A byte order mark is no part of JSON, and rclone never writes one.
    if (output.starts_with("\xEF\xBB\xBF")) return fail("byte order mark before the JSON value");
    // simdjson checks the whole text against the JSON grammar (UTF-8 included, nothing but white space after
    // the value) before anything is read from it, at a tenth of the time a tree of nlohmann values takes for
    // a large folder; the listing's own rules are checked here.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (const auto error = parser.parse(output.data(), output.size()).get(root))
        return fail(simdjson::error_message(error));
    simdjson::dom::array list;
    if (root.get_array().get(list)) return fail("the listing is " + describe(root) + ", not an array");

    std::vector<LsJsonItem> items;
    items.reserve(list.size());
    for (const simdjson::dom::element element : list) {
        auto item = read_item(element);
        if (!item) return fail("item " + std::to_string(items.size() + 1) + ": " + item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

std::vector<RemoteEntry> to_remote_entries(std::vector<LsJsonItem> items, std::string_view base) {
    std::vector<RemoteEntry> entries;
    entries.reserve(items.size());
    for (LsJsonItem& item : items) {
        std::string path = join_remote_path(base, item.Name);
        entries.push_back(
            {std::move(item.Name), std::move(path), item.IsDir, item.Size, std::move(item.ModTime)});
    }
    return entries;
}

bool compare_remote_entries(const RemoteEntry& a, const RemoteEntry& b) {
    return goes_before(sort_key(a), sort_key(b));
}

void sort_remote_entries(std::vector<RemoteEntry>& entries) {
    // Lower-casing is the costly part of a comparison: do it once per entry, then sort positions.
    std::vector<SortKey> keys;
    keys.reserve(entries.size());
    for (const RemoteEntry& entry : entries) keys.push_back(sort_key(entry));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return goes_before(keys[a], keys[b]); });

    std::vector<RemoteEntry> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

Result<std::vector<RemoteEntry>> list_remote(std::string_view path) {
    auto folder = RemotePath::parse(path);
    if (!folder) return fail(folder.error());
    auto remote = require_remote(*folder);
    if (!remote) return fail(remote.error());
    auto output = run_rclone("lsjson", {std::move(*remote)});
    if (!output) return fail(output.error());
    auto items = parse_lsjson(*output);
    if (!items) return fail(std::string(kUnreadableListing) + items.error());
    std::vector<RemoteEntry> entries = to_remote_entries(std::move(*items), folder->text());
    sort_remote_entries(entries);
    return entries;
}

Json serialize_remote_entry(const RemoteEntry& entry) {
    Json json = Json::object();
    json["name"] = entry.name;
    json["path"] = entry.path;
    json["is_dir"] = entry.is_dir;
    json["size"] = entry.size;
    json["mod_time"] = entry.mod_time;
    return json;
}

}  // namespace zorv
