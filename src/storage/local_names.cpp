/*
 * Decides whether a local name would reach the storage unchanged, by building rclone's spelling of
 * it and comparing, and words the refusal when it would not. character_at decodes one UTF-8
 * character or marks a lone undecodable byte. rclone_spelling and shown_name both walk a name with
 * it: the first respells the name, the second escapes it for display. refused_names_below walks a
 * folder tree, checks each item's own name with local_name_fault and returns the faults sorted by
 * path, and refusal_text words one of them.
 */
#include "storage/local_names.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "storage/replace.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

constexpr char32_t kQuote = U'\u201B';
// Written once for each byte that character_at cannot decode.
constexpr char32_t kReplacement = U'\uFFFD';

// One character of a name: its code point, or none for a byte that starts no well-formed UTF-8 sequence
// (rclone takes each such byte alone).
struct Character {
    std::optional<char32_t> code_point;
    std::size_t length = 1;
};

// Returns length 1 with no code point for a bad byte, so callers step past that byte alone.
// Example: "é" is C3 A9; C3 gives length 2 and code 0x03, then (0x03 << 6) | 0x29 = 0xE9.
Character character_at(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    int length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return {};
    }
    // A sequence cut off by the end of the name counts as a bad lead byte.
    if (at + length > bytes.size()) return {};
    for (int k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return {};
        code = (code << 6) | (byte(at + k) & 0x3F);
    }
    // Overlong forms, surrogates and what lies beyond U+10FFFF are no characters.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {};
    return {code, static_cast<std::size_t>(length)};
}

// Covers 0x01–0x1F and DEL; NUL is not included.
bool is_control(char32_t c) {
    return (c >= 0x01 && c <= 0x1F) || c == 0x7F;
}

// The pictures rclone writes for control characters, which it quotes where a name holds them itself.
bool is_control_picture(char32_t c) {
    return (c >= 0x2401 && c <= 0x241F) || c == 0x2421;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The name with control characters and odd bytes written as escapes, everything else as it is.
std::string shown_name(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        const Character c = character_at(name, at);
        // A decodable character that is not a control is copied as its original bytes.
        if (c.code_point && !is_control(*c.code_point)) {
            shown.append(name.substr(at, c.length));
        } else if (c.code_point == U'\t') {
            shown += "\\t";
        } else if (c.code_point == U'\n') {
            shown += "\\n";
        } else if (c.code_point == U'\r') {
            shown += "\\r";
        } else {
            // Control characters are single bytes, so escaping only the byte at `at` loses nothing
            // here. Example: ESC becomes "\x1b".
            const auto byte = static_cast<unsigned char>(name[at]);
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        }
        at += c.length;
    }
    return shown;
}

}  // namespace

LocalNameFault local_name_fault(std::string_view name) {
    // Checked first, so a transfer-form name is reported as such even if its spelling would also
    // change.
    if (is_transfer_name(name)) return LocalNameFault::TransferForm;
    return rclone_spelling(name) == name ? LocalNameFault::None : LocalNameFault::Respelled;
}

std::string rclone_spelling(std::string_view name) {
    std::string spelled;
    spelled.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const Character c = character_at(name, at);
        if (!c.code_point) {
            append_utf8(spelled, kReplacement);
        } else if (*c.code_point == 0x7F) {
            append_utf8(spelled, U'\u2421');
        } else if (is_control(*c.code_point)) {
            // A control character c maps to its picture U+2400 + c; for example, tab 0x09 becomes
            // U+2409.
            append_utf8(spelled, U'\u2400' + *c.code_point);
        } else {
            // The quote goes before the original bytes, so "‛" itself comes out as "‛‛".
            if (is_control_picture(*c.code_point) || *c.code_point == kQuote) append_utf8(spelled, kQuote);
            spelled.append(name.substr(at, c.length));
        }
        at += c.length;
    }
    return spelled;
}

std::vector<RefusedName> refused_names_below(const fs::path& folder,
                                             const std::function<bool(std::string_view)>& skip) {
    std::vector<RefusedName> refused;
    std::error_code error;
    // Counts the folder's path plus one separator unless the path already ends in one. With
    // "/data", "/data/a/b" yields "a/b".
    const std::size_t prefix = folder.native().size() + (folder.native().ends_with('/') ? 0 : 1);
    // The walk stops at the first error; folders that deny permission are passed over.
    for (auto it =
             fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string_view inside = std::string_view(it->path().native()).substr(prefix);
        // Only the last component is checked, because each parent folder was visited and checked
        // on its own.
        const LocalNameFault fault = local_name_fault(it->path().filename().native());
        if (fault != LocalNameFault::None) refused.push_back({std::string(inside), fault});
        std::error_code not_a_folder;
        // skip is asked only about real folders, not links. The folder's own name has already been
        // checked before its recursion is cut off.
        if (it->is_directory(not_a_folder) && !it->is_symlink(not_a_folder) && skip(inside))
            it.disable_recursion_pending();
    }
    // Sorted by path, so the result does not depend on the order in which the directory iterator
    // returns entries.
    std::ranges::sort(refused, {}, &RefusedName::path);
    return refused;
}

std::string refusal_text(std::string_view shown, LocalNameFault fault, std::size_t more,
                         std::string_view ending) {
    std::string text = "«" + shown_name(shown) + "»";
    if (more > 0) text += " og " + std::to_string(more) + " til";
    text += fault == LocalNameFault::TransferForm
                ? " har samme form som programmets egne midlertidige navn"
                : " har tegn som lagringsplassen ville lagret under et annet navn";
    return text + " — " + std::string(ending);
}

}  // namespace zorv
