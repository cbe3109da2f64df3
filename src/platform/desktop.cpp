#include "platform/desktop.hpp"

#include <unistd.h>

#include <string>

#include "platform/child_process.hpp"
#include "platform/environment.hpp"

namespace zorv::platform {

std::optional<std::filesystem::path> find_on_search_path(std::string_view name) {
    const auto search_path = env_text("PATH");
    if (!search_path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view rest = *search_path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // An empty entry would mean the current folder, which is no place to pick a program from.
        if (!folder.empty()) {
            std::filesystem::path candidate = std::filesystem::path(folder) / name;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

bool reveal_in_file_manager(const std::filesystem::path& folder) {
    const std::string target = std::filesystem::absolute(folder).string();
    ChildSpec spec;
    if (auto xdg_open = find_on_search_path("xdg-open")) {
        spec = {.program = *xdg_open, .args = {target}, .env = {}, .input = {}};
    } else if (auto gio = find_on_search_path("gio")) {
        spec = {.program = *gio, .args = {"open", target}, .env = {}, .input = {}};
    } else {
        return false;
    }
    // Neither waited for nor watched: dropping the stream and the handle leaves it to run; its end is reaped.
    return spawn_child(spec).has_value();
}

}  // namespace zorv::platform
