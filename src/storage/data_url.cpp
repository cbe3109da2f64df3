#include "storage/data_url.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"

namespace zorv {

namespace {

// What GLib's encoder may write for n bytes: (n / 3 + 1) * 4 + 4 characters for the input, 5 more when it
// closes. The text is shortened to its real length afterwards.
std::size_t base64_room(std::size_t n) {
    return (n / 3 + 1) * 4 + 4 + 5;
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    out.resize(start + base64_room(bytes.size()));
    gint state = 0;
    gint save = 0;
    char* cursor = out.data() + start;
    cursor += g_base64_encode_step(reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), FALSE, cursor,
                                   &state, &save);
    cursor += g_base64_encode_close(FALSE, cursor, &state, &save);
    out.resize(static_cast<std::size_t>(cursor - out.data()));
}

std::string data_url(std::string_view mime, std::string_view bytes) {
    std::string url;
    url.reserve(std::string_view("data:;base64,").size() + mime.size() + base64_room(bytes.size()));
    url.append("data:").append(mime).append(";base64,");
    append_base64(url, bytes);
    return url;
}

std::string_view mime_for_path(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\");
    const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    const std::size_t dot = name.rfind('.');
    // ".png" is a name without an extension, like a file with no '.' at all.
    if (dot == std::string_view::npos || dot == 0) return "image/jpeg";
    std::string extension(name.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(), ascii_lower);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTypes = {{
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"webp", "image/webp"},
    }};
    for (const auto& [known, type] : kTypes)
        if (extension == known) return type;
    return "image/jpeg";
}

}  // namespace zorv
