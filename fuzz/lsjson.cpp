// rclone lsjson's output as the listing commands read it (simdjson), checked against the JSON library's
// reader, and list_remote's answer as written straight from it, checked against the JSON library's writer.
// The output is read both ways the program reads it: copied for the reader, and in place in a text with room
// past its end (as rclone's output mostly has).
#include <simdjson.h>

#include <array>

#include "core/json.hpp"
#include "fuzz.hpp"
#include "storage/listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const std::string_view output = fuzz::text_of(data, size);
    auto items = parse_lsjson(output);

    // At the root a path is the name alone.
    constexpr std::array<std::string_view, 2> kBases = {"", "Bilder/2024"};
    std::array<Result<Json>, kBases.size()> answers;
    for (std::size_t b = 0; b < kBases.size(); ++b) {
        std::string roomy;
        roomy.reserve(size + simdjson::SIMDJSON_PADDING);
        roomy.assign(output);
        answers[b] = listing_answer(std::move(roomy), kBases[b]);
        fuzz::check(
            answers[b].has_value() == items.has_value() && (items || answers[b].error() == items.error()),
            "a listing read in place reads as one copied");
    }
    if (!items) return 0;

    // What simdjson takes (nested up to its own depth), the JSON library's parser, without the depth limit of
    // the program's readers, reads alike: the same items with the same values.
    const Json other = Json::parse(output, nullptr, false);
    fuzz::check(other.is_array() && other.size() == items->size(), "both readers take the listing");
    for (std::size_t i = 0; i < items->size(); ++i) {
        const Json& item = other[i];
        fuzz::check(item.at("Name") == (*items)[i].Name && item.at("ModTime") == (*items)[i].ModTime,
                    "both readers read the same texts");
        fuzz::check(as_int64(item.at("Size")) == (*items)[i].Size && item.at("IsDir") == (*items)[i].IsDir,
                    "both readers read the same size and kind");
    }

    for (std::size_t b = 0; b < kBases.size(); ++b) {
        auto entries = to_remote_entries(*items, kBases[b]);
        sort_remote_entries(entries);
        for (std::size_t i = 1; i < entries.size(); ++i)
            fuzz::check(!compare_remote_entries(entries[i], entries[i - 1]), "the listing is in order");
        // The answer written from the parser's texts is what the JSON library writes for the same entries.
        Json expected = Json::array();
        for (const RemoteEntry& entry : entries) {
            expected.push_back({{"name", entry.name},
                                {"path", entry.path},
                                {"is_dir", entry.is_dir},
                                {"size", entry.size},
                                {"mod_time", entry.mod_time}});
        }
        fuzz::check(to_json_text(*answers[b]) == to_json_text(expected),
                    "the answer is written as the JSON library writes the entries");
    }
    return 0;
}
