#include "storage/listing.hpp"

#include <algorithm>
#include <numeric>

#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "core/text.hpp"
#include "storage/remote_ops.hpp"

namespace zorv {
namespace {

constexpr std::string_view kUnreadableListing = "Kunne ikke tolke fil-liste: ";

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "the number " + to_json_text(value);
        case Json::value_t::array:
            return "an array";
        default:
            return "an object";
    }
}

// One of the four keys an item must carry, or the fault that names it.
Result<const Json*> required(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return fail(std::string("`") + key + "` is missing");
    return &*found;
}

Result<std::string> required_text(const Json& object, const char* key) {
    auto value = required(object, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string())
        return fail(std::string("`") + key + "` is " + describe(**value) + ", not a string");
    return (*value)->get<std::string>();
}

Result<LsJsonItem> read_item(const Json& object) {
    if (!object.is_object()) return fail("it is " + describe(object) + ", not an object");
    LsJsonItem item;
    auto name = required_text(object, "Name");
    if (!name) return fail(name.error());
    item.Name = std::move(*name);

    auto size = required(object, "Size");
    if (!size) return fail(size.error());
    const auto bytes = as_int64(**size);
    if (!bytes) {
        return fail("`Size` is " + describe(**size) + ", not a whole number within the signed 64-bit range");
    }
    item.Size = *bytes;

    auto is_dir = required(object, "IsDir");
    if (!is_dir) return fail(is_dir.error());
    if (!(*is_dir)->is_boolean()) return fail("`IsDir` is " + describe(**is_dir) + ", not true or false");
    item.IsDir = (*is_dir)->get<bool>();

    auto mod_time = required_text(object, "ModTime");
    if (!mod_time) return fail(mod_time.error());
    item.ModTime = std::move(*mod_time);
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
    auto json = parse_strict(output);
    if (!json) return fail(json.error());
    if (!json->is_array()) return fail("the listing is " + describe(*json) + ", not an array");
    std::vector<LsJsonItem> items;
    items.reserve(json->size());
    for (std::size_t i = 0; i < json->size(); ++i) {
        auto item = read_item((*json)[i]);
        if (!item) return fail("item " + std::to_string(i + 1) + ": " + item.error());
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
    if (auto checked = check_no_dot_segments(path); !checked) return fail(checked.error());
    auto remote = require_remote(path);
    if (!remote) return fail(remote.error());
    auto output = run_rclone("lsjson", {std::move(*remote)});
    if (!output) return fail(output.error());
    auto items = parse_lsjson(*output);
    if (!items) return fail(std::string(kUnreadableListing) + items.error());
    std::vector<RemoteEntry> entries = to_remote_entries(std::move(*items), trim_separators(path));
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

Result<Json> list_remote_command(const Args& args) {
    auto entries = list_remote(args.text("path"));
    if (!entries) return fail(entries.error());
    Json answer = Json::array();
    for (const RemoteEntry& entry : *entries) answer.push_back(serialize_remote_entry(entry));
    return answer;
}

}  // namespace zorv
