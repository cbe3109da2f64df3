#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string_view>

namespace zorv {

// The drive driver here is FUSE: it is present when its mount helper lies at one of these fixed places...
inline constexpr std::array<std::string_view, 2> WINFSP_DLL_PATHS = {"/usr/bin/fusermount3",
                                                                     "/bin/fusermount3"};
// ...and the kernel offers the FUSE device.
inline constexpr std::string_view FUSE_DEVICE = "/dev/fuse";

// Whether the drive driver is installed. Any error (missing, access denied) counts as absent.
bool winfsp_present();
bool winfsp_present(std::span<const std::string_view> helper_paths, std::string_view device);

}  // namespace zorv
