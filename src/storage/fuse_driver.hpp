#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace zorv {

// The drive driver here is FUSE: it is present when its mount helper lies at one of these fixed places...
inline constexpr std::array<std::string_view, 2> WINFSP_DLL_PATHS = {"/usr/bin/fusermount3",
                                                                     "/bin/fusermount3"};
// ...and the kernel offers the FUSE device.
inline constexpr std::string_view FUSE_DEVICE = "/dev/fuse";

// The driver's installer, shipped in the resource directory, and its working copy in the data folder.
inline constexpr std::string_view DRIVER_INSTALLER_RESOURCE = "resources/install-fuse.sh";
inline constexpr std::string_view DRIVER_INSTALLER_COPY = "install-fuse.sh";

// Whether the drive driver is installed. Any error (missing, access denied) counts as absent.
bool winfsp_present();
bool winfsp_present(std::span<const std::string_view> helper_paths, std::string_view device);

// The FUSE mount helper (fusermount3) at the first of its fixed places where it is.
std::optional<std::filesystem::path> fuse_helper();

// The program that runs the installer as the administrator once the user has authorised it, at its fixed
// place: one found on the search path could be anybody's.
inline constexpr std::string_view PKEXEC = "/usr/bin/pkexec";

// Installs the driver when it is missing: the installer script is copied into the data folder, and the text
// of the program's own script is run as the administrator through pkexec, which asks the user to authorise
// it. Null once the driver is there; otherwise one message text, a declined authorisation among them. Waits
// for the installation without a time limit. `driver_present` stands in for winfsp_present, and `pkexec` for
// PKEXEC, in tests.
Result<void> install_winfsp();
Result<void> install_winfsp(const std::function<bool()>& driver_present,
                            const std::filesystem::path& pkexec = PKEXEC);

}  // namespace zorv
