#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"

// How many bytes the storage holds. Measuring walks the whole storage, so the last figure is kept in
// usage.json in the data folder: the page shows it at once and asks for a fresh one afterwards.
namespace zorv {

// usage.json: the figure as bare decimal text, no white space, no line end.
std::filesystem::path usage_file();

// A stored figure: white space at both ends trimmed, then an optional "+" or "-" and one or more ASCII
// digits, within the signed 64-bit range. None for every other text.
std::optional<std::int64_t> parse_disk_usage(std::string_view text);

// The stored figure, or -1 (unknown) when there is none or it does not read. Never fails.
std::int64_t read_disk_usage();

// The figure of `rclone size --json`'s report: "bytes" as a whole number within i64, 0 when it is missing or
// anything else. The failure, "Kunne ikke tolke størrelse: " and the reader's text, when it is not JSON.
Result<std::int64_t> read_size_report(std::string_view output);

// Measures the storage with rclone size, stores the figure (a write failure is ignored) and answers it.
// "bytes" missing from rclone's report, or not a whole number within i64, measures 0.
Result<std::int64_t> refresh_disk_usage();

}  // namespace zorv
