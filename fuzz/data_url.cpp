// The pictures' data URLs: the Base64 is libsodium's, and the type comes from the path alone.
#include <sodium.h>

#include "fuzz.hpp"
#include "storage/data_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const std::string_view bytes = fuzz::text_of(data, size);
    // The leading "x" checks that append_base64 appends to existing text rather than replacing it.
    std::string ours = "x";
    append_base64(ours, bytes);
    std::string theirs(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(theirs.data(), theirs.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the terminating NUL, so it is dropped here before
    // comparing.
    theirs.resize(theirs.size() - 1);
    fuzz::check(ours == "x" + theirs, "the Base64 is the standard one");

    // The raw input serves as the path, so every possible path must map to an image/ type.
    const std::string_view mime = mime_for_path(bytes);
    fuzz::check(mime.starts_with("image/"), "a picture type");
    fuzz::check(data_url(mime, bytes) == "data:" + std::string(mime) + ";base64," + theirs, "the data URL");
    return 0;
}
