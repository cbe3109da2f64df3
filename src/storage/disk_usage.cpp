#include "storage/disk_usage.hpp"

#include <algorithm>
#include <charconv>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "core/text.hpp"
#include "platform/utf8.hpp"

namespace zorv {
namespace {

constexpr std::int64_t kUnknown = -1;

bool ascii_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::filesystem::path usage_file() {
    return app_data_dir() / "usage.json";
}

std::optional<std::int64_t> parse_disk_usage(std::string_view text) {
    const std::string trimmed = trim_white_space(text);
    std::string_view digits = trimmed;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    if (!ascii_digits(digits)) return std::nullopt;
    // from_chars takes a "-" but not a "+"; its range check covers both ends of the signed 64-bit range.
    const std::string_view number = trimmed.starts_with('-') ? std::string_view(trimmed) : digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::int64_t read_disk_usage() {
    const auto text = read_small_file(usage_file());
    if (!text || !platform::valid_utf8(*text)) return kUnknown;
    return parse_disk_usage(*text).value_or(kUnknown);
}

Result<std::int64_t> refresh_disk_usage() {
    auto remote = require_remote(RemotePath::root());
    if (!remote) return fail(remote.error());
    // Links are not followed: one that loops back into its own folder would otherwise fail the whole
    // measure on some servers and count the folder many times over on others.
    auto output = run_rclone("size", {std::move(*remote), "--json", "--sftp-skip-links"});
    if (!output) return fail(output.error());
    auto bytes = read_size_report(*output);
    if (!bytes) return fail(bytes.error());
    // Written aside and renamed into place: a get_disk_usage meanwhile reads the old figure or the new one.
    (void)replace_file_atomically(usage_file(), std::to_string(*bytes));
    return bytes;
}

Result<std::int64_t> read_size_report(std::string_view output) {
    auto report = parse_json(output);
    if (!report) return fail("Kunne ikke tolke størrelse: " + report.error());
    if (!report->is_object()) return 0;
    const auto member = report->find("bytes");
    return member != report->end() ? as_int64(*member).value_or(0) : 0;
}

}  // namespace zorv
