// rclone lsjson's output as list_remote reads it (simdjson), checked against the program's other JSON reader.
#include "core/json.hpp"
#include "fuzz.hpp"
#include "storage/listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const std::string_view output = fuzz::text_of(data, size);
    auto items = parse_lsjson(output);
    if (!items) return 0;

    // What one JSON reader takes, the other reads alike: the same items with the same names.
    const auto other = parse_json(output);
    fuzz::check(other && other->is_array() && other->size() == items->size(),
                "both readers take the listing");
    for (std::size_t i = 0; i < items->size(); ++i) {
        const Json& item = (*other)[i];
        fuzz::check(item["Name"] == (*items)[i].Name && item["ModTime"] == (*items)[i].ModTime,
                    "both readers read the same texts");
        fuzz::check(as_int64(item["Size"]) == (*items)[i].Size, "both readers read the same size");
    }

    auto entries = to_remote_entries(std::move(*items), "Bilder");
    sort_remote_entries(entries);
    for (std::size_t i = 1; i < entries.size(); ++i)
        fuzz::check(!compare_remote_entries(entries[i], entries[i - 1]), "the listing is in order");
    return 0;
}
