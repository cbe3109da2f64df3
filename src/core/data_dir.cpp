#include "core/data_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/environment.hpp"

namespace zorv {

namespace {

// Makes the folder for its owner alone, or tightens one made before (by an earlier version, with the umask's
// modes). Its parents are the system's and stay as they are; failures show in the file operation that
// follows.
void make_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno != EEXIST) return;
    struct stat metadata;
    if (::stat(dir.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode) && metadata.st_uid == ::geteuid() &&
        (metadata.st_mode & 077) != 0)
        (void)::chmod(dir.c_str(), 0700);
}

}  // namespace

std::filesystem::path app_data_dir() {
    std::filesystem::path dir = platform::data_base_dir() / "karvelid";
    std::error_code ignored;
    std::filesystem::create_directories(dir.parent_path(), ignored);
    make_private_dir(dir);
    return dir;
}

std::filesystem::path app_data_subdir(std::string_view name) {
    std::filesystem::path dir = app_data_dir() / name;
    std::error_code error;
    // Only a data folder relative to a working folder that is gone cannot be made absolute; it stays as it
    // is.
    if (std::filesystem::path absolute = std::filesystem::absolute(dir, error); !error)
        dir = std::move(absolute);
    make_private_dir(dir);
    return dir;
}

}  // namespace zorv
