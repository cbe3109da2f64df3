#include "storage/local_paths.hpp"

#include <filesystem>
#include <system_error>

#include "platform/utf8.hpp"

namespace zorv {

std::string rclone_local_path(std::string_view path) {
    if (path.empty() || path.starts_with('/')) return std::string(path);
    return "./" + std::string(path);
}

std::string local_folder_component(std::string_view path) {
    std::error_code no_working_folder;
    std::filesystem::path resolved = std::filesystem::absolute(path, no_working_folder);
    if (no_working_folder) resolved = path;
    // Resolved the way rclone cleans a local path, so "ferie/." is ferie and ".." names the folder above.
    resolved = resolved.lexically_normal();
    // A trailing separator leaves an empty last element: the component before it is meant.
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved.filename().native();
}

std::string local_folder_name(std::string_view path) {
    return platform::path_text(local_folder_component(path));
}

}  // namespace zorv
