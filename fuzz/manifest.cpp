// The update manifest, read before any signature is checked, and the package chosen from it.
#include "updater/manifest.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const auto manifest = updater::read_manifest(fuzz::text_of(data, size));
    if (!manifest) return 0;
    fuzz::check(updater::to_string(manifest->version) == manifest->version_text, "the version reads back");
    for (const auto kind : {std::optional<std::string_view>("deb"), std::optional<std::string_view>()}) {
        if (const auto package = updater::package_for(*manifest, "linux-x86_64", kind))
            fuzz::check(package->url.size() > 7, "a package has an address");
    }
    // The offer carries the whole manifest to the page.
    (void)to_json_text(manifest->raw);
    return 0;
}
