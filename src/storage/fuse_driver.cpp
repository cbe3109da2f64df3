#include "storage/fuse_driver.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/store.hpp"
#include "platform/child_process.hpp"
#include "platform/resources.hpp"

namespace zorv {
namespace {

constexpr std::string_view kCancelled =
    "Installasjonen ble avbrutt — du må godkjenne administrator-forespørselen (UAC) for å montere disken.";
constexpr std::string_view kInstalledButMissing =
    "WinFsp ble installert, men driver-fila ble ikke funnet. Prøv å starte appen på nytt.";

// pkexec could not get the administrator's rights, or there is no pkexec: often nobody was asked at all (no
// polkit agent runs), so the cancelled text would be untrue. Says why (pkexec's reason, or the failed start)
// and how to install the driver without pkexec.
std::string not_authorised(const std::string& reason) {
    return "Fikk ikke administrator-rettigheter til å installere FUSE" +
           (reason.empty() ? "" : " (" + reason + ")") +
           ". Installer pakken fuse3 med pakkebehandleren (for eksempel: sudo apt install fuse3), og prøv "
           "igjen.";
}

bool metadata_readable(std::string_view path) {
    struct stat info;
    return ::stat(std::string(path).c_str(), &info) == 0;
}

}  // namespace

bool winfsp_present() {
    return winfsp_present(WINFSP_DLL_PATHS, FUSE_DEVICE);
}

bool winfsp_present(std::span<const std::string_view> helper_paths, std::string_view device) {
    bool helper = false;
    for (std::string_view path : helper_paths) {
        if (metadata_readable(path)) {
            helper = true;
            break;
        }
    }
    return helper && metadata_readable(device);
}

std::optional<std::filesystem::path> fuse_helper() {
    for (std::string_view path : WINFSP_DLL_PATHS) {
        if (metadata_readable(path)) return std::filesystem::path(path);
    }
    return std::nullopt;
}

Result<void> install_winfsp() {
    return install_winfsp([] { return winfsp_present(); });
}

Result<void> install_winfsp(const std::function<bool()>& driver_present,
                            const std::filesystem::path& pkexec) {
    if (driver_present()) return {};

    auto installer = platform::resolve_resource(DRIVER_INSTALLER_RESOURCE);
    if (!installer) return fail("Fant ikke WinFsp-installer: " + installer.error());
    // What runs as the administrator is the text read here, once, from the program's own installer. The copy
    // in the data folder can be rewritten by any program of the user while the authorisation dialog waits, so
    // it is never what runs; nor is a pkexec found first on a search path that the user can change.
    const auto script = read_file_bytes(*installer);
    const int read_error = errno;
    std::error_code error;
    const std::filesystem::path copy =
        std::filesystem::absolute(app_data_dir() / DRIVER_INSTALLER_COPY, error);
    if (!error)
        std::filesystem::copy_file(*installer, copy, std::filesystem::copy_options::overwrite_existing,
                                   error);
    if (error) return fail("Kunne ikke klargjøre installer: " + error.message());
    if (!script) return fail("Kunne ikke klargjøre installer: " + std::string(std::strerror(read_error)));

    // The script's text is one argument of its own, and the copy's name its $0 for the shell's messages.
    auto ended = platform::run_child({.program = pkexec,
                                      .args = {"/bin/sh", "-c", *script, std::string(DRIVER_INSTALLER_COPY)},
                                      .env = {},
                                      .input = {}});
    if (!ended) {
        if (platform::pkexec_missing(pkexec)) return fail(not_authorised(ended.error()));
        return fail("Kunne ikke starte installasjon: " + ended.error());
    }

    // A signal that ended the installation leaves no code: it failed all the same.
    const int code = ended->exit_code.value_or(-1);
    if (code == platform::PKEXEC_DISMISSED) return fail(std::string(kCancelled));
    if (code == platform::PKEXEC_NOT_AUTHORISED)
        return fail(not_authorised(platform::pkexec_refusal(ended->stderr_bytes)));
    if (code != 0) return fail("WinFsp-installasjonen feilet (msiexec-kode " + std::to_string(code) + ").");

    if (!driver_present()) return fail(std::string(kInstalledButMissing));
    log_activity("winfsp", "installert", "", true);
    return {};
}

}  // namespace zorv
