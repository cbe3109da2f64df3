/*
 * Fills a buffer from the kernel's random source and writes each byte as two lower-case
 * hexadecimal digits.
 */
#include "core/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace zorv {

Result<std::string> random_hex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    std::size_t filled = 0;
    while (filled < bytes) {
        // getrandom may give fewer bytes than asked, so the loop carries on from `filled`; zero
        // bytes asked makes no call.
        const ssize_t n = ::getrandom(random.data() + filled, bytes - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("no random bytes: " + std::system_category().message(errno));
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes);
    for (const unsigned char byte : random) {
        // High nibble first: the byte 0xA7 becomes "a7".
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

}  // namespace zorv
