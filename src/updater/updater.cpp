/*
 * Carries an update from check to install. check_for_update fetches and reads the manifest, offers
 * only a strictly newer version, and picks the package for this target and installation kind.
 * download_and_install repeats the newer-than test and reads the key and signature. It ties the
 * signature's version field to the offer before downloading into a private temporary folder,
 * verifies the downloaded file, and only then hands it to the Deb or Tar installer. Both steps
 * take the program folder and kind from the Installation that running_installation builds.
 * PrivateFolder and OutputFile own the temporary folder and the file descriptor.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/http.hpp"
#include "platform/resources.hpp"
#include "updater/minisign.hpp"

namespace zorv::updater {
namespace {

// A check that gets no answer in this time fails rather than leaving the page waiting.
constexpr std::chrono::seconds kCheckTimeLimit{30};

std::string download_failed(const std::string& why) {
    return "Nedlastingen av oppdateringen feilet: " + why;
}

// With no kind known, the file gets no extension. Installation is refused later in that case
// anyway.
std::string package_file_name(std::optional<InstallKind> kind) {
    // apt takes a local package only by a name that ends in .deb.
    if (kind == InstallKind::Deb) return "zorv-files-update.deb";
    if (kind == InstallKind::Tar) return "zorv-files-update.tar.gz";
    return "zorv-files-update";
}

// A folder made for one download, readable by nobody else, removed with its contents at the end.
class PrivateFolder {
  public:
    // The error from create_directories is ignored. If the base is still missing, mkdtemp fails
    // and reports errno. mkdtemp fills in the Xs in place and creates the folder with mode 0700.
    static Result<PrivateFolder> make(const std::filesystem::path& base) {
        std::error_code error;
        std::filesystem::create_directories(base, error);
        std::string pattern = (base / "update-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return fail(
                download_failed("kunne ikke lage en mappe i " + base.string() + ": " + std::strerror(errno)));
        return PrivateFolder(pattern);
    }
    // The moved-from object keeps an empty path, so its destructor removes nothing.
    PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    ~PrivateFolder() {
        std::error_code ignored;
        // Removes the folder and everything in it. Errors are ignored, since a destructor cannot
        // report them.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

class OutputFile {
  public:
    // O_EXCL makes the open fail if the file already exists, and the file is created readable by
    // its owner only.
    explicit OutputFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A failing close here is lost. download_package closes explicitly so that the error is seen.
    ~OutputFile() { close(); }

    bool is_open() const { return fd_ >= 0; }
    Result<void> write(std::string_view bytes) {
        while (!bytes.empty()) {
            // Loops because write may accept only part of the bytes. An interrupted write is
            // retried.
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written < 0)
                return fail(
                    download_failed(std::string("kunne ikke skrive pakken: ") + std::strerror(errno)));
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }
    Result<void> close() {
        if (fd_ < 0) return {};
        // The descriptor is reset before closing, so a second close, as from the destructor, does
        // nothing.
        const int closed = ::close(std::exchange(fd_, -1));
        if (closed != 0)
            return fail(download_failed(std::string("kunne ikke skrive pakken: ") + std::strerror(errno)));
        return {};
    }

  private:
    int fd_;
};

// The version a signature was made for: the one field "version:VERSION" among the tab-separated fields of its
// trusted comment (beside minisign's own "timestamp:" and "file:"). A package is installed only as that
// version, so that a genuine package of an older release cannot be offered as a newer one.
Result<void> check_signed_version(const Signature& signature, std::string_view offered) {
    constexpr std::string_view kField = "version:";
    std::optional<std::string_view> named;
    std::string_view fields = signature.trusted_comment;
    while (true) {
        const auto end = fields.find('\t');
        const std::string_view field = fields.substr(0, end);
        if (field.starts_with(kField)) {
            // A comment with two version fields is refused rather than either one being picked.
            if (named) return fail("Signaturen til oppdateringen nevner mer enn én versjon");
            named = field.substr(kField.size());
        }
        if (end == std::string_view::npos) break;
        fields.remove_prefix(end + 1);
    }
    if (!named)
        return fail("Signaturen til oppdateringen nevner ingen versjon, så den gjelder ikke " +
                    std::string(offered));
    // The texts must match exactly. "version:0.1.3" matches "0.1.3" but not "v0.1.3" or "0.1.3+b".
    if (*named != offered)
        return fail("Signaturen til oppdateringen gjelder versjon " + std::string(*named) + ", ikke " +
                    std::string(offered));
    return {};
}

}  // namespace

Installation running_installation(const SemVer& current) {
    // When the program file cannot be found, the folder stays empty and the kind is none, which
    // download_and_install later refuses.
    Installation installation{.current = current, .program_dir = {}, .kind = std::nullopt};
    if (auto program = platform::program_file()) {
        installation.program_dir = program->parent_path();
        installation.kind = installed_kind(installation.program_dir);
    }
    return installation;
}

Result<void> download_package(const std::string& url, const std::filesystem::path& file,
                              const DownloadProgress& progress) {
    OutputFile out(file);
    // errno still holds the open failure, because nothing has run since the constructor.
    if (!out.is_open())
        return fail(download_failed("kunne ikke lage " + file.string() + ": " + std::strerror(errno)));
    BodyReceiver receiver{
        .on_start =
            [&](std::optional<std::uint64_t> length) {
                if (progress.started) progress.started(length);
            },
        .on_piece = [&](std::string_view piece) -> Result<void> {
            if (auto written = out.write(piece); !written) return written;
            if (progress.progress) progress.progress(piece.size());
            return {};
        },
    };
    // The receiver's callbacks refer to `out` and `progress`, which outlive the call. A write
    // failure returned by on_piece ends the download with that error.
    auto status = http_receive({.method = "GET", .url = url}, receiver);
    if (!status) return fail(download_failed(status.error()));
    if (!is_success_status(*status)) return fail(download_failed("serveren svarte " + status_text(*status)));
    // The close is checked before progress reports the download as finished, since a failing close
    // can mean data was not written.
    if (auto closed = out.close(); !closed) return closed;
    if (progress.finished) progress.finished();
    return {};
}

Json offer_json(const UpdateOffer& offer) {
    Json json = Json::object();
    json["version"] = offer.manifest.version_text;
    json["currentVersion"] = to_string(offer.current);
    json["date"] = text_or_null(offer.manifest.pub_date);
    json["body"] = text_or_null(offer.manifest.notes);
    json["rawJson"] = offer.manifest.raw;
    return json;
}

Result<std::optional<UpdateOffer>> check_for_update(std::string_view endpoint,
                                                    const Installation& installation) {
    auto answer =
        http_send({.method = "GET",
                   .url = std::string(endpoint),
                   .headers = {{"Accept", "application/json"},
                               {"User-Agent", "zorv-files-updater/" + to_string(installation.current)}},
                   .time_limit = kCheckTimeLimit});
    if (!answer) return fail("Kunne ikke se etter oppdateringer: " + answer.error());
    // 204 means the endpoint has no update to offer, which is not an error.
    if (answer->status == 204) return std::optional<UpdateOffer>();
    if (!is_success_status(answer->status))
        return fail("Kunne ikke se etter oppdateringer: serveren svarte " + status_text(answer->status));

    auto manifest = read_manifest(answer->body);
    if (!manifest) return fail(manifest.error());
    // An equal or older version gives no offer rather than a failure.
    if (precedence(manifest->version, installation.current) <= 0) return std::optional<UpdateOffer>();

    // The kind's name, for example "deb", makes package_for try "<target>-deb" first.
    const auto kind =
        installation.kind ? std::optional<std::string_view>(kind_name(*installation.kind)) : std::nullopt;
    auto package = package_for(*manifest, TARGET, kind);
    if (!package) return fail(package.error());
    return std::optional<UpdateOffer>(
        UpdateOffer{std::move(*manifest), std::move(*package), installation.current});
}

Result<void> download_and_install(const UpdateOffer& offer, const Installation& installation,
                                  const InstallContext& context, const DownloadProgress& progress) {
    // The same rule as the check: whatever a caller holds, an older or equal version is never installed.
    if (precedence(offer.manifest.version, installation.current) <= 0)
        return fail("Versjon " + offer.manifest.version_text + " er ikke nyere enn " +
                    to_string(installation.current));
    // Key and signature are read before anything is downloaded: one that cannot be read fails at once.
    auto key = read_public_key(context.pubkey);
    if (!key) return fail(key.error());
    // The manifest's signature field is Base64 of the whole .minisig file. It is decoded first,
    // then parsed.
    const auto minisig = decode_base64(offer.package.signature);
    if (!minisig) return fail("Signaturen til oppdateringen kan ikke leses");
    auto signature = read_signature(*minisig);
    if (!signature) return fail(signature.error());
    // Read here from a comment not yet verified, this can only refuse, and saves downloading a package that
    // would be refused anyway; verify_file below checks that the comment is the signer's.
    if (auto tied = check_signed_version(*signature, offer.manifest.version_text); !tied) return tied;

    // The folder lives until this function returns, so the package is removed only after the
    // installer has finished with it. Any failure return before that also removes the download.
    auto folder = PrivateFolder::make(context.private_base);
    if (!folder) return fail(folder.error());
    const std::filesystem::path package = folder->path() / package_file_name(installation.kind);
    if (auto downloaded = download_package(offer.package.url, package, progress); !downloaded)
        return downloaded;
    // A package that fails any check is never installed; the folder takes it away.
    if (auto verified = verify_file(*key, *signature, package); !verified) return verified;

    // A copy without a kind file has nothing to install into. This is known only after the
    // download has been verified.
    if (!installation.kind)
        return fail(
            "Denne kopien av Zorv Files ble ikke installert fra en pakke, så den kan ikke oppdatere seg "
            "selv");
    if (*installation.kind == InstallKind::Deb) return install_deb(package, context.pkexec);
    // Every copy that is not Deb is Tar here, since the kind is known by this point.
    return install_tar(package, installation.program_dir);
}

}  // namespace zorv::updater
