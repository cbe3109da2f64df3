// Requests of the program's local origin, answered from the built-in asset table of the pages.
#include "config/assets.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    static const config::AssetTable table = config::embedded_page_assets();
    const std::string_view path = fuzz::text_of(data, size);
    const auto served = config::serve_asset(table, path);
    fuzz::check(served.has_value(), "every address gets a page");
    fuzz::check(table.get(served->key).has_value() && !served->content_type.empty(), "an answer is an entry");
    (void)config::content_type_of(path);
    return 0;
}
