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

// rclone lsjson's output read as it streams past, straight into the items: a folder of many thousand
// entries never becomes a tree of JSON values first. The JSON grammar (and what may surround the value) is
// the library's; this adds the listing's own rules. Any handler that returns false ends the reading with
// `fault` set.
class LsJsonReader {
  public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    std::vector<LsJsonItem> items;
    std::string fault;

    bool null() { return value("null"); }
    bool boolean(bool flag) {
        if (field_ == Field::IsDir && depth_ == kInItem) {
            item_.IsDir = flag;
            return set(Field::IsDir);
        }
        return value("a boolean");
    }
    bool number_integer(std::int64_t number) { return size(number); }
    bool number_unsigned(std::uint64_t number) {
        if (number <= static_cast<std::uint64_t>(INT64_MAX))
            return size(static_cast<std::int64_t>(number));
        return value("the number " + std::to_string(number));
    }
    bool number_float(double, const string_t& text) { return value("the number " + text); }
    bool string(string_t& text) {
        if (depth_ == kInItem && (field_ == Field::Name || field_ == Field::ModTime)) {
            (field_ == Field::Name ? item_.Name : item_.ModTime) = std::move(text);
            return set(field_);
        }
        return value("a string");
    }
    bool binary(binary_t&) { return value("binary data"); }

    bool start_array(std::size_t) {
        if (depth_ == 0) {
            depth_ = kInList;
            return true;
        }
        return open("an array");
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool start_object(std::size_t) {
        if (depth_ == kInList) {
            depth_ = kInItem;
            item_ = {};
            seen_ = 0;
            return true;
        }
        return open("an object");
    }
    bool key(string_t& name) {
        if (depth_ != kInItem) return true;
        field_ = name == "Name"      ? Field::Name
                 : name == "Size"    ? Field::Size
                 : name == "IsDir"   ? Field::IsDir
                 : name == "ModTime" ? Field::ModTime
                                     : Field::Other;
        if (field_ != Field::Other && (seen_ & bit(field_))) return failed("`" + name + "` is given twice");
        return true;
    }
    bool end_object() {
        if (depth_-- != kInItem) return true;
        for (const Field field : {Field::Name, Field::Size, Field::IsDir, Field::ModTime}) {
            if (!(seen_ & bit(field))) return failed(std::string("`") + field_name(field) + "` is missing");
        }
        items.push_back(std::move(item_));
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        fault = error.what();
        return false;
    }

  private:
    // Depths: 0 before the list, 1 inside it, 2 inside one item, deeper inside a value that is skipped.
    static constexpr int kInList = 1;
    static constexpr int kInItem = 2;
    enum class Field { Name, Size, IsDir, ModTime, Other };

    static unsigned bit(Field field) { return 1u << static_cast<unsigned>(field); }
    static const char* field_name(Field field) {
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
    static const char* expected(Field field) {
        switch (field) {
            case Field::Size:
                return "a whole number within the signed 64-bit range";
            case Field::IsDir:
                return "true or false";
            default:
                return "a string";
        }
    }

    bool failed(std::string why) {
        fault = depth_ >= kInList ? "item " + std::to_string(items.size() + 1) + ": " + std::move(why)
                                  : std::move(why);
        return false;
    }
    bool set(Field field) {
        seen_ |= bit(field);
        return true;
    }
    bool size(std::int64_t number) {
        if (field_ == Field::Size && depth_ == kInItem) {
            item_.Size = number;
            return set(Field::Size);
        }
        return value("the number " + std::to_string(number));
    }
    // A value that is not the one a field needs: skipped under another key, a fault anywhere else.
    bool value(const std::string& what) {
        if (depth_ > kInItem || (depth_ == kInItem && field_ == Field::Other)) return true;
        if (depth_ == 0) return failed("the listing is " + what + ", not an array");
        if (depth_ == kInList) return failed("it is " + what + ", not an object");
        return failed("`" + std::string(field_name(field_)) + "` is " + what + ", not " + expected(field_));
    }
    bool open(const std::string& what) {
        if (!value(what)) return false;
        ++depth_;
        return true;
    }

    int depth_ = 0;
    Field field_ = Field::Other;
    unsigned seen_ = 0;
    LsJsonItem item_;
};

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
    // The library would skip a byte order mark silently; rclone never writes one.
    if (output.starts_with("\xEF\xBB\xBF")) return fail("byte order mark before the JSON value");
    LsJsonReader reader;
    if (!Json::sax_parse(output.begin(), output.end(), &reader)) return fail(std::move(reader.fault));
    return std::move(reader.items);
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
