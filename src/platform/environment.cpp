/*
 * Turns the environment variables that stand for Windows' per-user folders into paths, falling
 * back step by step to the current directory.
 */
#include "platform/environment.hpp"

#include <cstdlib>

#include "platform/utf8.hpp"

namespace zorv::platform {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and one whose bytes are not UTF-8 both come back empty, so callers treat
    // them alike.
    if (value == nullptr || !valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::filesystem::path data_base_dir() {
    if (auto appdata = env_text("APPDATA")) return *appdata;
    // XDG asks that an empty or relative XDG_DATA_HOME be ignored.
    if (auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
    if (auto home = env_text("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share";
    }
    return ".";
}

std::filesystem::path user_profile_dir() {
    if (auto profile = env_text("USERPROFILE")) return *profile;
    if (auto home = env_text("HOME"); home && !home->empty()) return *home;
    return ".";
}

}  // namespace zorv::platform
