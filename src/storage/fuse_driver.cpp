#include "storage/fuse_driver.hpp"

#include <sys/stat.h>

#include <string>

namespace zorv {
namespace {

bool metadata_readable(std::string_view path) {
    struct stat info;
    return ::stat(std::string(path).c_str(), &info) == 0;
}

}  // namespace

bool winfsp_present() {
    return winfsp_present(WINFSP_DLL_PATHS, FUSE_DEVICE);
}

bool winfsp_present(std::span<const std::string_view> helper_paths, std::string_view device) {
    bool helper = false;
    for (std::string_view path : helper_paths) {
        if (metadata_readable(path)) {
            helper = true;
            break;
        }
    }
    return helper && metadata_readable(device);
}

}  // namespace zorv
