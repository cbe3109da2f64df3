/*
 * Finds the program's own file once, during static initialisation, and takes the resource folder
 * from it unless an environment variable names another one.
 */
#include "platform/resources.hpp"

#include <system_error>

#include "platform/environment.hpp"

namespace zorv::platform {
namespace {

const std::expected<std::filesystem::path, std::string>& recorded_program_file() {
    // The lambda runs once, on the first call, and its result is kept for the life of the process,
    // a failure included.
    static const auto file = []() -> std::expected<std::filesystem::path, std::string> {
        std::error_code error;
        auto path = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::unexpected("the program's own location is unknown: " + error.message());
        return path;
    }();
    return file;
}

// Recorded while the program is being loaded, before main runs: the name is the one the process started from.
[[maybe_unused]] const bool program_file_recorded = recorded_program_file().has_value();

}  // namespace

std::expected<std::filesystem::path, std::string> program_file() {
    // Each call copies the recorded path or error out of the static.
    return recorded_program_file();
}

std::expected<std::filesystem::path, std::string> resource_dir() {
    // An empty ZORV_RESOURCE_DIR counts as unset.
    if (auto dir = env_text("ZORV_RESOURCE_DIR"); dir && !dir->empty()) return std::filesystem::path(*dir);
    auto program = program_file();
    if (!program) return std::unexpected(program.error());
    return program->parent_path();
}

std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view relative) {
    auto dir = resource_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / relative;
}

}  // namespace zorv::platform
