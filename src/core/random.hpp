#pragma once

#include <cstddef>
#include <string>

#include "core/result.hpp"

namespace zorv {

// `bytes` bytes from the kernel's random source, written as lower-case hexadecimal (twice as many
// characters). Fails only when the kernel gives none.
Result<std::string> random_hex(std::size_t bytes);

}  // namespace zorv
