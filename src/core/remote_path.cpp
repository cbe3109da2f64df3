#include "core/remote_path.hpp"

namespace zorv {
namespace {

// The one rule of what separates the segments of a remote path: "/" alone. On an SFTP server "\\" is an
// ordinary character of a name, and a path trimmed of it, or split at it, names another item (deleting the
// folder "\\" inside Photos would purge Photos).
constexpr std::string_view kSeparators = "/";
// A name may hold neither "/" nor "\\" (the pages never make such names), and "." or ".." between either of
// them is refused as a dot segment, so "..\\" forms stay refused too.
constexpr std::string_view kNameBreakers = "/\\";

std::string_view trim_separators(std::string_view path) {
    const std::size_t begin = path.find_first_not_of(kSeparators);
    if (begin == std::string_view::npos) return {};
    const std::size_t end = path.find_last_not_of(kSeparators);
    return path.substr(begin, end - begin + 1);
}

}  // namespace

Result<RemotePath> RemotePath::parse(std::string_view text) {
    if (has_dot_segment(text)) return fail(std::string(DOT_SEGMENT_REFUSED));
    return RemotePath(std::string(trim_separators(text)));
}

Result<RemotePath> RemotePath::join(std::string_view name) const {
    return parse(join_remote_path(text_, name));
}

RemotePath RemotePath::parent() const {
    const std::size_t last = text_.find_last_of(kSeparators);
    if (last == std::string::npos) return root();
    return RemotePath(std::string(trim_separators(std::string_view(text_).substr(0, last))));
}

std::string_view RemotePath::name() const {
    const std::size_t last = text_.find_last_of(kSeparators);
    return last == std::string::npos ? std::string_view(text_) : std::string_view(text_).substr(last + 1);
}

bool holds_separator(std::string_view text) {
    return text.find_first_of(kNameBreakers) != std::string_view::npos;
}

bool has_dot_segment(std::string_view path) {
    while (true) {
        const std::size_t end = path.find_first_of(kNameBreakers);
        const std::string_view segment = path.substr(0, end);
        if (segment == "." || segment == "..") return true;
        if (end == std::string_view::npos) return false;
        path.remove_prefix(end + 1);
    }
}

std::string join_remote_path(std::string_view parent, std::string_view name) {
    if (parent.empty()) return std::string(name);
    std::string joined;
    joined.reserve(parent.size() + 1 + name.size());
    joined.append(parent).append("/").append(name);
    return joined;
}

std::string last_segment_or_root(std::string_view path) {
    const std::string_view trimmed = trim_separators(path);
    if (trimmed.empty()) return "(rot)";
    const std::size_t last = trimmed.find_last_of(kSeparators);
    return std::string(last == std::string_view::npos ? trimmed : trimmed.substr(last + 1));
}

}  // namespace zorv
