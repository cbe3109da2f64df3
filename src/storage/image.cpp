/*
 * Hands thumbnail requests to the picture module beside the executable, which is loaded on first
 * use. The outcome, module or error, is kept in a function-local static. A failed load is
 * therefore never retried, and every later call fails with DECODE_FAILED followed by the same
 * text.
 */
#include "storage/image.hpp"

#include <dlfcn.h>

#include "platform/resources.hpp"
#include "storage/image_codec.hpp"

namespace zorv {
namespace {

// The module, loaded on the first call and kept for the life of the process.
const Result<const ImageCodec*>& image_codec() {
    static const Result<const ImageCodec*> codec = []() -> Result<const ImageCodec*> {
        auto program = platform::program_file();
        if (!program) return fail(program.error());
        const std::filesystem::path module = program->parent_path() / IMAGE_CODEC_MODULE;
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather
        // than at a later call.
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return fail(::dlerror());
        using Entry = const ImageCodec* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, IMAGE_CODEC_ENTRY));
        if (entry == nullptr) return fail(::dlerror());
        return entry();
    }();
    return codec;
}

}  // namespace

Result<std::string> make_thumbnail_png(std::string_view bytes) {
    const auto& codec = image_codec();
    if (!codec) return fail(std::string(DECODE_FAILED).append(codec.error()));
    return (*codec)->thumbnail_of_bytes(bytes);
}

Result<std::string> make_thumbnail_png_of_file(int fd) {
    const auto& codec = image_codec();
    if (!codec) return fail(std::string(DECODE_FAILED).append(codec.error()));
    return (*codec)->thumbnail_of_file(fd);
}

}  // namespace zorv
