#include "platform/drives.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/environment.hpp"

namespace zorv::platform {
namespace {

// mountinfo writes space, tab, newline and backslash in a path as a backslash and three octal digits.
std::string unescape_octal(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
                text += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

// 0 when the metadata of the folder's root reads, else the reason. Asked of the file system itself: the
// kernel would answer a plain stat of a FUSE mount from its attribute cache, also for a while after the
// mount's server has gone away.
int root_metadata_error(const std::filesystem::path& folder) {
    struct statx info;
    if (::statx(AT_FDCWD, folder.c_str(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &info) == 0) return 0;
    return errno;
}

}  // namespace

std::filesystem::path mount_base() {
    if (auto base = env_text("ZORV_MOUNT_BASE"); base && !base->empty()) return *base;
    return user_profile_dir() / "Zorv Files";
}

std::filesystem::path mount_point_for(char letter) {
    return mount_base() / std::string(1, letter);
}

std::vector<std::string> mount_points_in(std::string_view mountinfo) {
    std::vector<std::string> points;
    while (!mountinfo.empty()) {
        const std::size_t line_end = std::min(mountinfo.find('\n'), mountinfo.size());
        std::string_view line = mountinfo.substr(0, line_end);
        mountinfo.remove_prefix(std::min(line_end + 1, mountinfo.size()));
        // Fields: mount id, parent id, major:minor, root, mount point, ... The kernel separates them with one
        // space and escapes space, tab, line feed and backslash inside them; any other byte belongs to the
        // field, so they are split at spaces and nothing else.
        for (int i = 0; i < 5 && !line.empty(); ++i) {
            const std::size_t field_end = std::min(line.find(' '), line.size());
            if (i == 4) points.push_back(unescape_octal(line.substr(0, field_end)));
            line.remove_prefix(std::min(field_end + 1, line.size()));
        }
    }
    return points;
}

bool is_mount_point(const std::filesystem::path& folder) {
    // Only the parent is resolved: touching the folder itself would ask a possibly hung mount. A relative
    // folder under a working folder that is gone stays relative, and so matches no mount point.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) absolute = folder;
    absolute = absolute.lexically_normal();
    std::filesystem::path parent = std::filesystem::weakly_canonical(absolute.parent_path(), error);
    if (error) parent = absolute.parent_path();
    const std::filesystem::path wanted = parent / absolute.filename();
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream mountinfo;
    mountinfo << in.rdbuf();
    for (const std::string& point : mount_points_in(mountinfo.str())) {
        if (std::filesystem::path(point) == wanted) return true;
    }
    return false;
}

bool mount_answers(const std::filesystem::path& folder) {
    return is_mount_point(folder) && root_metadata_error(folder) == 0;
}

bool mount_is_stale(const std::filesystem::path& folder) {
    return is_mount_point(folder) && root_metadata_error(folder) == ENOTCONN;
}

}  // namespace zorv::platform
