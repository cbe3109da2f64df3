#pragma once

#include <expected>
#include <string>

namespace zorv {

// A value, or the one user-facing text that says why there is none.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

}  // namespace zorv
