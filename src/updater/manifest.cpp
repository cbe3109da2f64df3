#include "updater/manifest.hpp"

#include <regex>

namespace zorv::updater {
namespace {

Result<Manifest> not_a_manifest(const std::string& why) {
    return fail("Oppdateringsmanifestet er ugyldig: " + why);
}

// An optional text member: absent or null gives none; any other kind of value is an error.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return fail(std::string("\"") + key + "\" er ikke en tekst");
    return std::optional<std::string>(found->get<std::string>());
}

bool rfc3339_date_time(const std::string& text) {
    static const std::regex kForm(
        R"((\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2})))");
    std::smatch parts;
    if (!std::regex_match(text, parts, kForm)) return false;
    const auto number = [&](int i) { return std::stoi(parts[i].str()); };
    const bool offset_ok = !parts[9].matched || (number(9) <= 23 && number(10) <= 59);
    return number(2) >= 1 && number(2) <= 12 && number(3) >= 1 && number(3) <= 31 && number(4) <= 23 &&
           number(5) <= 59 && number(6) <= 60 && offset_ok;
}

Result<PackageEntry> read_entry(const Json& value, const std::string& where) {
    if (!value.is_object()) return fail(where + " er ikke et objekt");
    const auto url = value.find("url");
    const auto signature = value.find("signature");
    if (url == value.end() || !url->is_string()) return fail(where + " mangler \"url\"");
    if (signature == value.end() || !signature->is_string()) return fail(where + " mangler \"signature\"");
    static const std::regex kHttpUrl(R"(https?://[^/\s]+(/\S*)?)", std::regex::icase);
    if (!std::regex_match(url->get_ref<const std::string&>(), kHttpUrl))
        return fail(where + " har ingen gyldig http(s)-adresse");
    return PackageEntry{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

Result<Manifest> read_manifest(std::string_view body) {
    auto parsed = parse_strict(body);
    if (!parsed) return not_a_manifest(parsed.error());
    if (!parsed->is_object()) return not_a_manifest("ikke et JSON-objekt");

    Manifest manifest;
    const Json& object = *parsed;
    const auto version = object.find("version");
    if (version == object.end() || !version->is_string()) return not_a_manifest("mangler \"version\"");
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

    if (const auto platforms = object.find("platforms"); platforms != object.end()) {
        if (!platforms->is_object()) return not_a_manifest("\"platforms\" er ikke et objekt");
        for (const auto& [target, value] : platforms->items()) {
            auto entry = read_entry(value, "\"platforms\"." + target);
            if (!entry) return not_a_manifest(entry.error());
            manifest.platforms.emplace(target, std::move(*entry));
        }
    } else {
        auto entry = read_entry(object, "manifestet");
        if (!entry) return not_a_manifest(entry.error());
        manifest.single = std::move(*entry);
    }
    manifest.raw = std::move(*parsed);
    return manifest;
}

Result<PackageEntry> package_for(const Manifest& manifest, std::string_view target,
                                 std::optional<std::string_view> kind) {
    if (manifest.single) return *manifest.single;
    std::string wanted(target);
    if (kind) {
        const std::string with_kind = wanted + "-" + std::string(*kind);
        if (const auto found = manifest.platforms.find(with_kind); found != manifest.platforms.end())
            return found->second;
        wanted = with_kind + "\" eller \"" + wanted;
    }
    if (const auto found = manifest.platforms.find(target); found != manifest.platforms.end())
        return found->second;
    return fail("Oppdateringen har ingen pakke for denne plattformen (\"" + wanted + "\")");
}

}  // namespace zorv::updater
