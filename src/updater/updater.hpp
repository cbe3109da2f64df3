#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/semver.hpp"

// The self-update: ask the update endpoint for its manifest, and when it offers a newer version, download the
// package for this installation, verify its minisign signature against the built-in key and install it. No
// GTK here: the shell's updater plugin calls these from tasks and carries their answers to the pages.
namespace zorv::updater {

// The target this program is built for; an installation kind is appended for the kind-specific key.
inline constexpr std::string_view TARGET = "linux-x86_64";

// This copy of the program, as the updater sees it.
struct Installation {
    SemVer current;
    std::filesystem::path program_dir;  // where a portable update goes
    std::optional<InstallKind> kind;    // none in a build tree: updates check and download, never install
};

// The installation of the running program: its folder and the kind file there.
Installation running_installation(const SemVer& current);

// What the endpoint offers, with the package chosen for this installation.
struct UpdateOffer {
    Manifest manifest;
    PackageEntry package;
    SemVer current;
};

// The offer as the page receives it: "version", "currentVersion", "date", "body" and "rawJson".
Json offer_json(const UpdateOffer& offer);

// Asks `endpoint` (GET, Accept: application/json, the updater's own User-Agent, no other header) for its
// manifest. 204 means no update; another status outside 200 to 299 is a failure; a success body must be a
// manifest. None unless the offered version is newer than the running one; a newer one must have a package
// for this installation.
Result<std::optional<UpdateOffer>> check_for_update(std::string_view endpoint,
                                                    const Installation& installation);

// Progress of a download, in the order the calls come: started once, progress for each piece received,
// finished once the whole package is in.
struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started{};
    std::function<void(std::size_t chunk_length)> progress{};
    std::function<void()> finished{};
};

// Downloads `url` into `file`, a new file (0600, made exclusively), piece by piece as it arrives, never held
// in memory. A status outside 200 to 299, a body cut short or a failed write fails it.
Result<void> download_package(const std::string& url, const std::filesystem::path& file,
                              const DownloadProgress& progress);

// What installing needs besides the offer; the defaults are the real ones, tests give their own.
struct InstallContext {
    std::string pubkey;                  // the configured key: Base64 of a minisign public-key file
    std::filesystem::path private_base;  // a folder 0700 is made in for the download; removed afterwards
    std::filesystem::path pkexec = std::filesystem::path(PKEXEC);
};

// Downloads the offer's package into a folder of its own (0700) under `private_base`, verifies its signature
// (a package that does not verify is never installed, nor one whose signature's trusted comment does not
// hold the field "version:" with exactly the offered version) and installs it by the installation's kind. A
// copy without a kind downloads and verifies, then refuses. Succeeds when the new files are in place; the
// program then restarts to run them.
Result<void> download_and_install(const UpdateOffer& offer, const Installation& installation,
                                  const InstallContext& context, const DownloadProgress& progress);

}  // namespace zorv::updater
