#include "updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/files.hpp"
#include "platform/child_process.hpp"
#include "platform/pkexec.hpp"
#include "platform/utf8.hpp"

namespace zorv::updater {
namespace {

constexpr std::string_view kCancelled =
    "Installasjonen ble avbrutt — du må godkjenne administrator-forespørselen for å installere "
    "oppdateringen.";

// No authorisation could be had, or there is no pkexec: often nobody was asked at all (no polkit agent runs).
// Says why (pkexec's reason, or the failed start) and the way without pkexec.
std::string not_authorised(const std::string& reason) {
    return "Fikk ikke administrator-rettigheter til å installere oppdateringen" +
           (reason.empty() ? "" : " (" + reason + ")") +
           ". Installer den nye versjonen med pakkebehandleren.";
}

std::string last_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    const auto start = text.find_last_of('\n');
    return platform::decode_lossy(start == std::string_view::npos ? text : text.substr(start + 1));
}

// A folder removed with everything in it when the scope ends; a failure to remove it is left alone.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

bool regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::string_view kind_name(InstallKind kind) {
    return kind == InstallKind::Deb ? "deb" : "tar";
}

std::optional<InstallKind> installed_kind(const std::filesystem::path& program_dir) {
    const auto text = read_small_file(program_dir / KIND_FILE);
    if (!text) return std::nullopt;
    const std::string_view word = std::string_view(*text).substr(0, text->find('\n'));
    if (word == "deb") return InstallKind::Deb;
    if (word == "tar") return InstallKind::Tar;
    return std::nullopt;
}

Result<void> install_deb(const std::filesystem::path& package, const std::filesystem::path& pkexec) {
    auto ended = platform::run_child({.program = pkexec,
                                      .args = {std::string(APT_GET), "install", "--yes", package.string()},
                                      .env = {},
                                      .input = {}});
    if (!ended) {
        if (platform::pkexec_missing(pkexec)) return fail(not_authorised(ended.error()));
        return fail("Kunne ikke starte installasjonen av oppdateringen: " + ended.error());
    }
    // A signal that ended the installation leaves no code: it failed all the same.
    const int code = ended->exit_code.value_or(-1);
    if (code == platform::PKEXEC_DISMISSED) return fail(std::string(kCancelled));
    if (code == platform::PKEXEC_NOT_AUTHORISED)
        return fail(not_authorised(platform::pkexec_refusal(ended->stderr_bytes)));
    if (code != 0) {
        std::string text =
            "Installasjonen av oppdateringen feilet (apt-get-kode " + std::to_string(code) + ")";
        if (const std::string why = last_line(ended->stderr_bytes); !why.empty()) text += ": " + why;
        return fail(text);
    }
    return {};
}

Result<void> install_tar(const std::filesystem::path& archive, const std::filesystem::path& program_dir) {
    const auto failed = [](const std::string& why) {
        return fail("Kunne ikke installere oppdateringen: " + why);
    };
    if (program_dir.filename().empty() || program_dir.parent_path() == program_dir)
        return failed("programmets mappe " + program_dir.string() + " kan ikke byttes ut");

    // Unpacked beside the program's folder, so the exchange is one rename on one file system.
    std::string pattern =
        (program_dir.parent_path() / ("." + program_dir.filename().string() + ".update-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr)
        return failed("kunne ikke lage en mappe ved siden av " + program_dir.string() + ": " +
                      std::strerror(errno));
    const TemporaryFolder staging{std::filesystem::path(pattern)};

    auto unpacked = platform::run_child({.program = std::string(TAR),
                                         .args = {"--extract", "--gzip", "--no-same-owner", "--file",
                                                  archive.string(), "--directory", staging.path().string()},
                                         .env = {},
                                         .input = {}});
    if (!unpacked) return failed("tar kunne ikke starte: " + unpacked.error());
    if (unpacked->exit_code != 0)
        return failed("pakken kunne ikke pakkes ut: " + last_line(unpacked->stderr_bytes));

    const std::filesystem::path fresh = staging.path() / PORTABLE_FOLDER;
    if (!regular_file(fresh / PROGRAM_NAME) || installed_kind(fresh) != InstallKind::Tar)
        return failed("pakken inneholder ikke en bærbar Zorv Files");

    // The program's folder is the new one from here on; the old one is in the staging folder, which goes.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, program_dir.c_str(), RENAME_EXCHANGE) != 0)
        return failed("kunne ikke bytte ut " + program_dir.string() + ": " + std::strerror(errno));
    return {};
}

}  // namespace zorv::updater
