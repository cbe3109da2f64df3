#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorv::platform {

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed part (its maximal subpart) replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// A local path as text: its bytes decoded as above.
inline std::string path_text(const std::filesystem::path& path) {
    return decode_lossy(path.native());
}

}  // namespace zorv::platform
