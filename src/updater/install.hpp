#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "platform/pkexec.hpp"

// Putting a verified update package in place, by the kind of installation this copy of the program is: a
// Debian package (installed by apt as the administrator, through pkexec) or a portable folder (swapped for
// the unpacked new one in a single step). Nothing here runs a shell: every program is started by its fixed
// path with one argument per element.
namespace zorv::updater {

enum class InstallKind { Deb, Tar };

// The file each package writes beside the program: one line, "deb" or "tar".
inline constexpr std::string_view KIND_FILE = "install-kind";
// The folder at the top of a portable archive, which becomes the program's folder.
inline constexpr std::string_view PORTABLE_FOLDER = "zorv-files";
// The program file in its folder.
inline constexpr std::string_view PROGRAM_NAME = "zorv-files";

using platform::PKEXEC;
inline constexpr std::string_view APT_GET = "/usr/bin/apt-get";
inline constexpr std::string_view TAR = "/usr/bin/tar";

std::string_view kind_name(InstallKind kind);

// The kind written beside the program in `program_dir`; none when there is no kind file (a build tree) or
// it names no kind this program knows.
std::optional<InstallKind> installed_kind(const std::filesystem::path& program_dir);

// Installs the Debian package at `package` (an absolute path) with `pkexec apt-get install --yes PACKAGE`.
// The user dismissing the authorisation gives the cancelled text; an authorisation that could not be had (no
// polkit agent to ask the user, among others) says so with pkexec's reason; another failure gives apt-get's
// code and its last line of errors. `pkexec` stands in for PKEXEC in tests.
Result<void> install_deb(const std::filesystem::path& package,
                         const std::filesystem::path& pkexec = std::filesystem::path(PKEXEC));

// Unpacks the portable archive at `archive` beside `program_dir` (which it must replace: its top folder
// holds the program and a kind file that says "tar"), then exchanges the two folders in one rename, so the
// program's folder is whole before and after, and removes the old one. Nothing is changed when any step
// before the exchange fails.
Result<void> install_tar(const std::filesystem::path& archive, const std::filesystem::path& program_dir);

}  // namespace zorv::updater
