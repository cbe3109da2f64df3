/*
 * Reads and writes the mount preferences kept in mount.json in the app data folder, and picks the
 * drive letter a mount will use. Loading never fails: an unreadable file, non-UTF-8 text or a
 * failed parse all give the defaults. Saving reduces the letter to one upper-case A to Z before
 * writing. Picking tries the preferred letter, then the fixed candidates in order, and takes the
 * free test as a parameter.
 */
#include "storage/drive_prefs.hpp"

#include <array>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/drives.hpp"
#include "platform/utf8.hpp"

namespace zorv {
namespace {

constexpr std::string_view kInvalidLetter = "Ugyldig diskbokstav.";

// X stays out of the list: it is used only when it is the preferred letter.
constexpr std::array<char, 14> kCandidateLetters = {'L', 'M', 'N', 'O', 'P', 'Q', 'R',
                                                    'S', 'T', 'U', 'V', 'W', 'Y', 'Z'};

char ascii_upper(char c) {
    // ASCII only: 'm' becomes 'M', while a UTF-8 lead byte is left as it is, and
    // ascii_upper_letter then rejects it.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool ascii_upper_letter(char c) {
    return c >= 'A' && c <= 'Z';
}

std::filesystem::path prefs_path() {
    return app_data_dir() / "mount.json";
}

}  // namespace

std::optional<MountPrefs> parse_mount_prefs(std::string_view text) {
    auto value = parse_strict(text);
    if (!value) return std::nullopt;
    const Json* auto_mount = nullptr;
    const Json* drive = nullptr;
    if (value->is_object()) {
        // A missing key leaves its pointer null, and the check below refuses the text.
        if (auto found = value->find("auto_mount"); found != value->end()) auto_mount = &*found;
        if (auto found = value->find("drive"); found != value->end()) drive = &*found;
    } else if (value->is_array() && value->size() == 2) {
        // The array form needs exactly two elements in this order, for example [true, "M"].
        auto_mount = &(*value)[0];
        drive = &(*value)[1];
    }
    // The drive string is taken as stored and not reduced to one letter, so "mx" loads as "mx".
    if (!auto_mount || !drive || !auto_mount->is_boolean() || !drive->is_string()) return std::nullopt;
    return MountPrefs{auto_mount->get<bool>(), drive->get<std::string>()};
}

MountPrefs load_mount_prefs() {
    const auto text = read_small_file(prefs_path());
    if (!text || !platform::valid_utf8(*text)) return {};
    return parse_mount_prefs(*text).value_or(MountPrefs{});
}

Result<void> save_mount_prefs(bool auto_mount, const std::string& drive) {
    const std::string trimmed = trim_white_space(drive);
    // The first character decides; a non-ASCII first character is never a letter here.
    const char letter = trimmed.empty() ? 'L' : ascii_upper(trimmed.front());
    if (!ascii_upper_letter(letter)) return fail(std::string(kInvalidLetter));

    const std::string text = to_json_text(serialize_mount_prefs({auto_mount, std::string(1, letter)}));
    if (auto written = write_file_bytes(prefs_path(), text); !written)
        return fail("Kunne ikke lagre: " + written.error());
    return {};
}

Json serialize_mount_prefs(const MountPrefs& prefs) {
    return Json{{"auto_mount", prefs.auto_mount}, {"drive", prefs.drive}};
}

bool drive_letter_free(char letter) {
    return !platform::mount_answers(platform::mount_point_for(letter));
}

std::optional<std::string> pick_drive_letter(std::string_view preferred,
                                             const std::function<bool(char)>& is_free) {
    // Only the first character counts, as when saving, so "M:" tries 'M'.
    const char first = preferred.empty() ? 'L' : ascii_upper(preferred.front());
    // A preferred character outside A to Z is passed over without failing, and the search goes on
    // through the candidates.
    if (ascii_upper_letter(first) && is_free(first)) return std::string{first, ':'};
    for (const char letter : kCandidateLetters) {
        if (is_free(letter)) return std::string{letter, ':'};
    }
    return std::nullopt;
}

}  // namespace zorv
