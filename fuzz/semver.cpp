// Versions, as the manifest and the configuration give them; two of them on two lines are also compared.
#include <compare>

#include "fuzz.hpp"
#include "updater/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const std::string_view input = fuzz::text_of(data, size);
    const std::size_t line_end = std::min(input.find('\n'), input.size());
    const auto a = updater::parse_semver(input.substr(0, line_end));
    if (!a) return 0;
    // The strict form has one spelling per version.
    fuzz::check(updater::to_string(*a) == input.substr(0, line_end), "a version reads back as its text");
    fuzz::check(updater::precedence(*a, *a) == std::strong_ordering::equal, "a version is as new as itself");
    if (line_end == input.size()) return 0;
    const auto b = updater::parse_semver(input.substr(line_end + 1));
    if (!b) return 0;
    const auto forward = updater::precedence(*a, *b);
    const auto backward = updater::precedence(*b, *a);
    fuzz::check(forward == 0 ? backward == 0 : (forward < 0) == (backward > 0), "newer is one way round");
    if (forward == 0) fuzz::check(a->pre == b->pre, "equally new versions share their pre-release");
    return 0;
}
