// /proc/self/mountinfo as the drive's checks read it; a mount point escaped as the kernel escapes it reads
// back as itself.
#include "fuzz.hpp"
#include "platform/drives.hpp"

namespace {

// The kernel writes space, tab, line feed and backslash in a mount point as a backslash and three octal
// digits, and every other byte as it is.
std::string escaped_as_the_kernel_does(std::string_view point) {
    std::string text;
    for (const char c : point) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            const auto byte = static_cast<unsigned char>(c);
            text += '\\';
            text += static_cast<char>('0' + (byte >> 6));
            text += static_cast<char>('0' + ((byte >> 3) & 7));
            text += static_cast<char>('0' + (byte & 7));
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const std::string_view input = fuzz::text_of(data, size);
    (void)platform::mount_points_in(input);
    const std::string line =
        "98 22 0:50 / " + escaped_as_the_kernel_does(input) + " rw - fuse.rclone :sftp: rw\n";
    const auto points = platform::mount_points_in("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + line);
    fuzz::check(points == std::vector<std::string>{"/", std::string(input)}, "a mount point reads back");
    return 0;
}
