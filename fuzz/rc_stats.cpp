// The answer of rclone's remote control to vfs/stats, as the end of a mount reads it.
#include <limits>

#include "fuzz.hpp"
#include "storage/mount_rc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zorv::pending_uploads_in(zorv::fuzz::text_of(data, size));
    return 0;
}
