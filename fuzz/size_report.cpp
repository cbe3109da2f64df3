// rclone size --json's report, as refresh_disk_usage reads it.
#include "fuzz.hpp"
#include "storage/disk_usage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zorv::read_size_report(zorv::fuzz::text_of(data, size));
    return 0;
}
