#include "storage/listing.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <numeric>

#include <simdjson.h>

#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "core/text.hpp"
#include "platform/utf8.hpp"
#include "storage/replace.hpp"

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

// One item as read; its texts lie in the parser's memory, and then in the listing's.
struct ItemView {
    std::string_view name;
    std::int64_t size = 0;
    bool is_dir = false;
    std::string_view mod_time;
};

Result<ItemView> read_item(simdjson::dom::element element) {
    simdjson::dom::object object;
    if (element.get_object().get(object)) return fail("it is " + describe(element) + ", not an object");
    ItemView item;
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
        switch (field) {
            case Field::Size:
                if (member.value.get_int64().get(item.size)) return wrong();
                break;
            case Field::IsDir:
                if (member.value.get_bool().get(item.is_dir)) return wrong();
                break;
            default:
                if (member.value.get_string().get(field == Field::Name ? item.name : item.mod_time))
                    return wrong();
                break;
        }
    }
    for (const Field field : {Field::Name, Field::Size, Field::IsDir, Field::ModTime}) {
        if (!(seen & (1u << static_cast<unsigned>(field))))
            return fail(std::string("`") + name_of(field) + "` is missing");
    }
    return item;
}

// Parsers kept from one listing to the next, so that a folder is read into memory that is already there
// rather than into a fresh document of the listing's size that is first allocated and touched. A parser that
// grew for a very large folder is let go instead of holding tens of MiB for the life of the program.
class ParserPool {
  public:
    std::unique_ptr<simdjson::dom::parser> take() {
        std::lock_guard lock(mutex_);
        if (idle_.empty()) return std::make_unique<simdjson::dom::parser>();
        auto parser = std::move(idle_.back());
        idle_.pop_back();
        return parser;
    }

    void give_back(simdjson::dom::parser* parser) {
        std::unique_ptr<simdjson::dom::parser> owned(parser);
        if (owned->capacity() > kKeptCapacity) return;
        std::lock_guard lock(mutex_);
        if (idle_.size() < kKeptParsers) idle_.push_back(std::move(owned));
    }

  private:
    // JSON bytes: a folder of some 7,000 entries.
    static constexpr std::size_t kKeptCapacity = 1 << 20;
    static constexpr std::size_t kKeptParsers = 2;

    std::mutex mutex_;
    std::vector<std::unique_ptr<simdjson::dom::parser>> idle_;
};

// A process-wide cache of memory, not state: which parser a listing gets changes nothing it answers.
ParserPool& parser_pool() {
    static ParserPool pool;
    return pool;
}

struct GiveBack {
    void operator()(simdjson::dom::parser* parser) const { parser_pool().give_back(parser); }
};

// A listing as read: its items in rclone's order, their texts in `texts`.
struct ReadListing {
    std::vector<char> texts;
    std::vector<ItemView> items;
};

// Reads rclone lsjson's output: exactly one JSON array of objects, white space around it allowed. Each
// object must hold Name (text), Size (a whole number within i64), IsDir (true or false) and ModTime (text),
// each once; every other key is skipped whatever its value. Any fault fails the whole listing.
//
// The output is let go as soon as it is parsed, and the parser (with its own copy of every text, most of
// them of no use here) as soon as the items' names and times are copied out: a folder of 100,000 entries
// never holds more than two of those three at once.
Result<ReadListing> read_listing(std::string output) {
    // A byte order mark is no part of JSON, and rclone never writes one.
    if (output.starts_with("\xEF\xBB\xBF")) return fail("byte order mark before the JSON value");
    const std::unique_ptr<simdjson::dom::parser, GiveBack> parser(parser_pool().take().release());
    // simdjson checks the whole text against the JSON grammar (UTF-8 included, nothing but white space after
    // the value) before anything is read from it; the listing's own rules are checked here. The text's
    // unused capacity is the padding the parser reads past its end, which spares it a copy.
    simdjson::dom::element root;
    const bool copy = output.capacity() - output.size() < simdjson::SIMDJSON_PADDING;
    if (const auto error = parser->parse(output.data(), output.size(), copy).get(root))
        return fail(simdjson::error_message(error));
    const std::size_t text_bound = output.size();
    std::string().swap(output);
    simdjson::dom::array list;
    if (root.get_array().get(list)) return fail("the listing is " + describe(root) + ", not an array");

    ReadListing listing;
    // No name or time is longer than the output it came from, so the texts never move while they grow.
    listing.texts.reserve(text_bound);
    listing.items.reserve(list.size());
    const auto keep = [&listing](std::string_view text) {
        listing.texts.insert(listing.texts.end(), text.begin(), text.end());
        return std::string_view(listing.texts.data() + listing.texts.size() - text.size(), text.size());
    };
    for (const simdjson::dom::element element : list) {
        auto item = read_item(element);
        if (!item) return fail("item " + std::to_string(listing.items.size() + 1) + ": " + item.error());
        item->name = keep(item->name);
        item->mod_time = keep(item->mod_time);
        listing.items.push_back(*item);
    }
    return listing;
}

// Folders first, then the lower-cased names' bytes (UTF-8 bytes compare in code point order, and
// std::string_view compares bytes as unsigned); equal keys are neither before the other.
bool goes_before(bool a_is_dir, std::string_view a_lowered, bool b_is_dir, std::string_view b_lowered) {
    if (a_is_dir != b_is_dir) return a_is_dir;
    return a_lowered < b_lowered;
}

// The positions of `count` entries in listing order: a stable sort by goes_before. Lower-casing is the
// costly part of a comparison, so each name is lower-cased once, all of them into one buffer, and the keys
// are sorted side by side with their positions.
template <class IsDir, class Name>
std::vector<std::size_t> listing_order(std::size_t count, IsDir is_dir, Name name) {
    std::string lowered;
    std::vector<std::size_t> ends(count);
    for (std::size_t i = 0; i < count; ++i) {
        lowered += to_lower_full(name(i));
        ends[i] = lowered.size();
    }
    struct Key {
        std::string_view lowered;
        std::size_t position;
        bool is_dir;
    };
    std::vector<Key> keys(count);
    for (std::size_t i = 0, begin = 0; i < count; begin = ends[i++])
        keys[i] = {std::string_view(lowered).substr(begin, ends[i] - begin), i, is_dir(i)};
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return goes_before(a.is_dir, a.lowered, b.is_dir, b.lowered);
    });
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = keys[i].position;
    return order;
}

std::vector<std::size_t> listing_order(const std::vector<ItemView>& items) {
    return listing_order(
        items.size(), [&](std::size_t i) { return items[i].is_dir; },
        [&](std::size_t i) { return items[i].name; });
}

// One entry as the page gets it: compact, keys in the order name, path, is_dir, size, mod_time; the path is
// the folder and the name joined by "/" (the name alone at the root). The item's texts are well-formed UTF-8,
// as the JSON reader gave them; the folder's is when `base_well_formed` says so.
void write_entry(JsonWriter& out, const ItemView& item, std::string_view base, bool base_well_formed) {
    out.raw(R"({"name":)").well_formed_string({item.name}).raw(R"(,"path":)");
    if (base.empty()) {
        out.well_formed_string({item.name});
    } else if (base_well_formed) {
        out.well_formed_string({base, "/", item.name});
    } else {
        out.string({base, "/", item.name});
    }
    out.raw(item.is_dir ? R"(,"is_dir":true,"size":)" : R"(,"is_dir":false,"size":)").number(item.size);
    out.raw(R"(,"mod_time":)").well_formed_string({item.mod_time}).raw("}");
}

// The answer of a listing, written straight from its items: a large folder's never exists as a tree of
// values.
Json write_listing(const ReadListing& listing, std::string_view base) {
    // A path taken from a JSON payload is always well-formed UTF-8.
    const bool base_well_formed = platform::valid_utf8(base);
    std::size_t estimate = 2;
    for (const ItemView& item : listing.items)
        estimate += 80 + 2 * item.name.size() + base.size() + item.mod_time.size();
    JsonWriter out;
    out.reserve(estimate);
    out.raw("[");
    bool first = true;
    for (const std::size_t i : listing_order(listing.items)) {
        if (!first) out.raw(",");
        first = false;
        write_entry(out, listing.items[i], base, base_well_formed);
    }
    out.raw("]");
    return std::move(out).finish();
}

// The folder listed by rclone and read: the steps every listing shares.
Result<ReadListing> run_listing(const RemotePath& folder) {
    auto remote = require_remote(folder);
    if (!remote) return fail(remote.error());
    auto output = run_rclone("lsjson", {std::move(*remote)});
    if (!output) return fail(output.error());
    auto listing = read_listing(std::move(*output));
    if (!listing) return fail(std::string(kUnreadableListing) + listing.error());
    // The hidden names of this program's uploads are no items of the folder: they are left out, and those
    // whose upload died are tidied (the rare listing that finds names of their form pays for the look). A
    // name of that form that is not provably one of them is listed like any other.
    std::vector<ListedName> transfers;
    for (const ItemView& item : listing->items) {
        if (is_transfer_name(item.name)) transfers.push_back({item.name, item.is_dir});
    }
    if (transfers.empty()) return listing;
    const std::vector<std::string_view> own = own_upload_names(folder, transfers);
    std::erase_if(listing->items,
                  [&](const ItemView& item) { return std::ranges::find(own, item.name) != own.end(); });
    return listing;
}

}  // namespace

Result<std::vector<LsJsonItem>> parse_lsjson(std::string_view output) {
    auto listing = read_listing(std::string(output));
    if (!listing) return fail(listing.error());
    std::vector<LsJsonItem> items;
    items.reserve(listing->items.size());
    for (const ItemView& item : listing->items)
        items.push_back({std::string(item.name), item.size, item.is_dir, std::string(item.mod_time)});
    return items;
}

Result<Json> listing_answer(std::string output, std::string_view base) {
    auto listing = read_listing(std::move(output));
    if (!listing) return fail(listing.error());
    return write_listing(*listing, base);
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
    return goes_before(a.is_dir, to_lower_full(a.name), b.is_dir, to_lower_full(b.name));
}

void sort_remote_entries(std::vector<RemoteEntry>& entries) {
    const auto order = listing_order(
        entries.size(), [&](std::size_t i) { return entries[i].is_dir; },
        [&](std::size_t i) { return std::string_view(entries[i].name); });
    std::vector<RemoteEntry> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

Result<std::vector<RemoteEntry>> list_remote(std::string_view path) {
    auto folder = RemotePath::parse(path);
    if (!folder) return fail(folder.error());
    auto listing = run_listing(*folder);
    if (!listing) return fail(listing.error());
    std::vector<RemoteEntry> entries;
    entries.reserve(listing->items.size());
    for (const std::size_t i : listing_order(listing->items)) {
        const ItemView& item = listing->items[i];
        entries.push_back({std::string(item.name), join_remote_path(folder->text(), item.name), item.is_dir,
                           item.size, std::string(item.mod_time)});
    }
    return entries;
}

Result<Json> list_remote_json(std::string_view path) {
    auto folder = RemotePath::parse(path);
    if (!folder) return fail(folder.error());
    auto listing = run_listing(*folder);
    if (!listing) return fail(listing.error());
    return write_listing(*listing, folder->text());
}

}  // namespace zorv
