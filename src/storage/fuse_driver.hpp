#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "platform/pkexec.hpp"

// The drive driver and its installation. The command names, the constants and the user texts keep the
// product's Windows words, which the pages and the history share on every system; on Linux they mean:
//
//   WinFsp, the file-system driver        FUSE 3: the kernel's /dev/fuse and its mount helper fusermount3
//   winfsp-x64.dll at two fixed paths     fusermount3 at two fixed paths (WINFSP_DLL_PATHS)
//   resources/winfsp.msi                  resources/install-fuse.sh, which installs Debian's fuse3
//   msiexec, started elevated through     /bin/sh running the script's text, started through pkexec, which
//     PowerShell, and the UAC prompt        asks the desktop's polkit agent for the administrator's consent
//   msiexec's exit code                   the script's exit code; pkexec's own codes (126, 127) apart
//   a drive letter such as L:             the folder L in the mount base (platform/drives.hpp)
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

// Installs the driver when it is missing: the installer script is copied into the data folder, and the text
// of the program's own script is run as the administrator through pkexec (platform/pkexec.hpp), which asks
// the user to authorise it. Null once the driver is there; otherwise one message text: a dismissed
// authorisation, one that could not be had (no polkit agent to ask the user, among others: the text then
// names pkexec's reason and the package to install by hand), or the installer's failure. Waits for the
// installation without a time limit. `driver_present` stands in for winfsp_present, and `pkexec` for PKEXEC,
// in tests.
Result<void> install_winfsp();
Result<void> install_winfsp(const std::function<bool()>& driver_present,
                            const std::filesystem::path& pkexec = platform::PKEXEC);

}  // namespace zorv
