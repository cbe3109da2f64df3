#pragma once

#include <string>
#include <string_view>

namespace zorv::platform {

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed part (its maximal subpart) replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

}  // namespace zorv::platform
