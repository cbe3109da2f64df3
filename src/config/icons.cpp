/*
 * Wraps the embedded raw pixel bytes as a 32 × 32 icon; the span only views the static data.
 */
#include "config/icons.hpp"

#include <cstddef>

namespace zorv::embedded {
extern const unsigned char default_window_icon[];
extern const std::size_t default_window_icon_size;
}  // namespace zorv::embedded

namespace zorv::config {

Icon default_window_icon() {
    return {32, 32, {embedded::default_window_icon, embedded::default_window_icon_size}};
}

}  // namespace zorv::config
