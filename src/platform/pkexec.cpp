/*
 * Tells whether pkexec is absent, and picks out the first message pkexec wrote when it refused.
 */
#include "platform/pkexec.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/utf8.hpp"

namespace zorv::platform {

bool pkexec_missing(const std::filesystem::path& pkexec) {
    struct stat info;
    // Only a missing file, or a path part that is not a folder, counts as missing; any other stat
    // failure gives false.
    return ::stat(pkexec.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string pkexec_refusal(std::string_view errors) {
    while (!errors.empty()) {
        const std::size_t end = errors.find('\n');
        std::string_view line = errors.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty()) return decode_lossy(line);
        if (end == std::string_view::npos) break;
        errors.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace zorv::platform
