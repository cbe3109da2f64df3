#pragma once

#include <span>

namespace zorv::config {

// A picture as raw 8-bit RGBA rows, top row first.
struct Icon {
    int width;
    int height;
    std::span<const unsigned char> rgba;
};

// The icon of every window without one of its own (both windows) and of the tray: 32 × 32, fully opaque,
// a blue crescent moon holding a yellow folder, on white (icons/32x32.png, built in raw).
Icon default_window_icon();

}  // namespace zorv::config
