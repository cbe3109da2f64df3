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

}  // namespace zorv
