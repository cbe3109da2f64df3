/*
 * Turns the body the update endpoint serves into a Manifest and picks this program's package from
 * it. read_manifest checks the size first, then parses, then reads the version, the optional texts
 * and either the platform map or the one-target pair, and stores the parsed JSON as raw only after
 * every check has passed. The date-time and URL shapes are checked by small hand-written scanners,
 * with Cursor consuming the text from the front. package_for then looks the package up by target
 * and kind, and falls back to the bare target.
 */
#include "updater/manifest.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/text.hpp"

namespace zorv::updater {
namespace {

// Every failure in read_manifest goes through here, so each message starts by calling the manifest
// invalid and then gives the specific reason.
Result<Manifest> not_a_manifest(const std::string& why) {
    return fail("Oppdateringsmanifestet er ugyldig: " + why);
}

// An optional text member: absent or null gives none; any other kind of value is an error.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    const auto found = object.find(key);
    // A member set to null counts as absent, so "notes": null is valid and gives no notes.
    if (found == object.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return fail(std::string("\"") + key + "\" er ikke en tekst");
    return std::optional<std::string>(found->get<std::string>());
}

// Fields are read by hand, not with std::regex: libstdc++'s matcher recurses once per character, and a long
// fraction or address in a manifest that nobody has checked yet would overflow the stack.
class Cursor {
  public:
    // Only a view is held, so the text must outlive the Cursor.
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return text_.empty(); }
    // The next `count` ASCII digits as a number, or -1 when they are not all there.
    int digits(std::size_t count) {
        // Nothing is consumed on failure: the prefix is removed only once all `count` characters
        // have proved to be digits.
        if (text_.size() < count) return -1;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!is_digit(text_[i])) return -1;
            // For count 4 on "2025-01…", value goes 2, 20, 202, 2025.
            value = value * 10 + (text_[i] - '0');
        }
        text_.remove_prefix(count);
        return value;
    }
    bool take(char c) { return take_any({c}); }
    bool take_any(std::initializer_list<char> any) {
        // Consumes exactly one character, and only when it is one of those listed.
        if (text_.empty() || std::ranges::find(any, text_.front()) == any.end()) return false;
        text_.remove_prefix(1);
        return true;
    }
    // One or more ASCII digits.
    bool skip_digits() {
        // find_first_not_of gives npos when every character is a digit, and the min caps that at
        // the size. For example, "123Z" consumes 3.
        const std::size_t count = std::min(text_.find_first_not_of("0123456789"), text_.size());
        text_.remove_prefix(count);
        return count > 0;
    }

  private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    std::string_view text_;
};

// RFC 3339's date-time: YYYY-MM-DD, "T", hh:mm:ss with an optional fraction, then "Z" or an offset ±hh:mm;
// "t" and "z" in either case.
bool rfc3339_date_time(std::string_view text) {
    Cursor at(text);
    const int year = at.digits(4);
    // The year's value is not range-checked: any four digits pass. A failed year or dash leaves
    // month at -1, which the next check rejects.
    const bool date_form = year >= 0 && at.take('-');
    const int month = date_form ? at.digits(2) : -1;
    const int day = at.take('-') ? at.digits(2) : -1;
    // Tracing "2025-01-31T12:00:00Z": month 1 and day 31 pass, and "T" is taken.
    if (month < 1 || month > 12 || day < 1 || day > 31 || !at.take_any({'T', 't'})) return false;
    const int hour = at.digits(2);
    const int minute = at.take(':') ? at.digits(2) : -1;
    const int second = at.take(':') ? at.digits(2) : -1;
    // Second 60 is accepted, which leaves room for a leap second.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return false;
    // A dot must be followed by at least one digit, so "12:00:00.Z" fails.
    if (at.take('.') && !at.skip_digits()) return false;
    // Nothing may follow the "Z".
    if (at.take_any({'Z', 'z'})) return at.at_end();
    if (!at.take_any({'+', '-'})) return false;
    const int offset_hours = at.digits(2);
    const int offset_minutes = at.take(':') ? at.digits(2) : -1;
    // "+01:00" gives offset hours 1 and minutes 0. A missing colon leaves minutes at -1 and fails.
    return offset_hours >= 0 && offset_hours <= 23 && offset_minutes >= 0 && offset_minutes <= 59 &&
           at.at_end();
}

// "http://" or "https://" in any case, then a host part of one or more characters up to the first "/", and
// no white space anywhere after the scheme.
bool http_url(std::string_view url) {
    const auto starts_with_scheme = [&](std::string_view scheme) {
        return url.size() >= scheme.size() &&
               std::ranges::equal(url.substr(0, scheme.size()), scheme,
                                  [](char a, char b) { return ascii_lower(a) == b; });
    };
    std::string_view rest;
    if (starts_with_scheme("https://")) {
        rest = url.substr(8);
    } else if (starts_with_scheme("http://")) {
        rest = url.substr(7);
    } else {
        return false;
    }
    // Space plus the control characters 9 to 13 (tab, line feed, vertical tab, form feed, carriage
    // return).
    const auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    return !rest.empty() && rest.front() != '/' && std::ranges::none_of(rest, white);
}

// `where` labels the entry in messages, for example "\"platforms\".linux-x86_64".
Result<PackageEntry> read_entry(const Json& value, const std::string& where) {
    if (!value.is_object()) return fail(where + " er ikke et objekt");
    const auto url = value.find("url");
    const auto signature = value.find("signature");
    if (url == value.end() || !url->is_string()) return fail(where + " mangler \"url\"");
    if (signature == value.end() || !signature->is_string()) return fail(where + " mangler \"signature\"");
    // Only the URL's form is checked here. The signature text's contents are not looked at.
    if (!http_url(url->get_ref<const std::string&>()))
        return fail(where + " har ingen gyldig http(s)-adresse");
    return PackageEntry{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

Result<Manifest> read_manifest(std::string_view body) {
    // The size is checked before parsing, so an oversized body is never parsed at all.
    if (body.size() > MANIFEST_MAX_BYTES) return not_a_manifest("større enn 1 MiB");
    auto parsed = parse_strict(body);
    if (!parsed) return not_a_manifest(parsed.error());
    if (!parsed->is_object()) return not_a_manifest("ikke et JSON-objekt");

    Manifest manifest;
    const Json& object = *parsed;
    const auto version = object.find("version");
    if (version == object.end() || !version->is_string()) return not_a_manifest("mangler \"version\"");
    // The version text is kept exactly as served, because the signed-version check in the updater
    // compares against this text.
    manifest.version_text = version->get<std::string>();
    auto semver = parse_semver(manifest.version_text);
    if (!semver) return not_a_manifest(semver.error());
    manifest.version = *semver;

    auto notes = optional_text(object, "notes");
    if (!notes) return not_a_manifest(notes.error());
    manifest.notes = *notes;
    auto date = optional_text(object, "pub_date");
    if (!date) return not_a_manifest(date.error());
    if (*date && !rfc3339_date_time(**date)) return not_a_manifest("\"pub_date\" er ikke en RFC 3339-tid");
    manifest.pub_date = *date;

    // The presence of "platforms" chooses the form. When it is present, any top-level "url" or
    // "signature" is not read.
    if (const auto platforms = object.find("platforms"); platforms != object.end()) {
        if (!platforms->is_object()) return not_a_manifest("\"platforms\" er ikke et objekt");
        // A single bad entry rejects the whole manifest.
        for (const auto& [target, value] : platforms->items()) {
            auto entry = read_entry(value, "\"platforms\"." + target);
            if (!entry) return not_a_manifest(entry.error());
            manifest.platforms.emplace(target, std::move(*entry));
        }
    } else {
        // In the one-target form, "url" and "signature" sit in the top object beside "version".
        auto entry = read_entry(object, "manifestet");
        if (!entry) return not_a_manifest(entry.error());
        manifest.single = std::move(*entry);
    }
    // `object` refers into `parsed`, so the move comes last, after every read through `object`.
    manifest.raw = std::move(*parsed);
    return manifest;
}

Result<PackageEntry> package_for(const Manifest& manifest, std::string_view target,
                                 std::optional<std::string_view> kind) {
    // A one-target manifest answers every target and kind.
    if (manifest.single) return *manifest.single;
    std::string wanted(target);
    if (kind) {
        // Target "linux-x86_64" with kind "deb" tries "linux-x86_64-deb" first.
        const std::string with_kind = wanted + "-" + std::string(*kind);
        if (const auto found = manifest.platforms.find(with_kind); found != manifest.platforms.end())
            return found->second;
        // `wanted` changes only for the failure message, which then names both keys that were
        // tried.
        wanted = with_kind + "\" eller \"" + wanted;
    }
    if (const auto found = manifest.platforms.find(target); found != manifest.platforms.end())
        return found->second;
    return fail("Oppdateringen har ingen pakke for denne plattformen (\"" + wanted + "\")");
}

}  // namespace zorv::updater
