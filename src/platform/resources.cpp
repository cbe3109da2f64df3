#include "platform/resources.hpp"

#include <system_error>

#include "platform/environment.hpp"

namespace zorv::platform {

std::expected<std::filesystem::path, std::string> resource_dir() {
    if (auto dir = env_text("ZORV_RESOURCE_DIR"); dir && !dir->empty()) return std::filesystem::path(*dir);
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("the program's own location is unknown: " + error.message());
    return executable.parent_path();
}

std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view relative) {
    auto dir = resource_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / relative;
}

}  // namespace zorv::platform
