#include "core/data_dir.hpp"

#include <system_error>

#include "platform/environment.hpp"

namespace zorv {

std::filesystem::path app_data_dir() {
    std::filesystem::path dir = platform::data_base_dir() / "karvelid";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::filesystem::path app_data_subdir(std::string_view name) {
    std::filesystem::path dir = app_data_dir() / name;
    std::error_code error;
    // Only a data folder relative to a working folder that is gone cannot be made absolute; it stays as it
    // is.
    if (std::filesystem::path absolute = std::filesystem::absolute(dir, error); !error)
        dir = std::move(absolute);
    std::filesystem::create_directories(dir, error);
    return dir;
}

}  // namespace zorv
