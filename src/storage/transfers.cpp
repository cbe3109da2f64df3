#include "storage/transfers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/random.hpp"
#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "platform/utf8.hpp"
#include "storage/local_names.hpp"
#include "storage/local_paths.hpp"
#include "storage/replace.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUploadStartFailure = "rclone copy feilet: ";
constexpr std::string_view kNotPutInPlace = "Kunne ikke legge filen på plass: ";
constexpr std::string_view kSkipped = "Ikke alt ble lastet opp — rclone hoppet over: ";
constexpr std::string_view kMissing = "Finner ikke ";
constexpr std::string_view kNothingSent = "ingenting ble lastet opp.";
constexpr std::string_view kNotAFile = "er ikke en vanlig fil eller mappe";

// Where one local path lands: a folder in a folder of its own name below the target folder, a file under its
// own name in the target folder itself.
Result<RemotePath> upload_target(const std::string& local, bool is_folder, const RemotePath& remote_dir) {
    if (is_folder) return remote_dir.join(local_folder_name(local));
    return remote_dir.join(platform::path_text(fs::path(local).filename()));
}

std::string upload_detail(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " fil" : " filer");
}

// One rclone run of an upload; a success is an exit code of 0, and gives what rclone said on the way.
Result<RcloneRun> run_upload_step(std::string_view subcommand, std::vector<std::string> args) {
    auto run =
        run_rclone_to_end(subcommand, std::move(args), {.start_failure = std::string(kUploadStartFailure)});
    if (run && run->exit_code != 0) return fail(std::move(run->errors));
    return run;
}

// The items rclone passed over while still ending with 0 (item_passed_over), sorted.
std::vector<std::string> names_skipped(std::string_view errors) {
    std::vector<std::string> names;
    while (!errors.empty()) {
        const std::size_t end = errors.find('\n');
        if (auto name = item_passed_over(errors.substr(0, end))) names.push_back(std::move(*name));
        errors.remove_prefix(end == std::string_view::npos ? errors.size() : end + 1);
    }
    std::ranges::sort(names);
    return names;
}

// Every item of the local path lands under its own name or the upload is refused before anything is sent: a
// name the storage would spell otherwise could land on another file, and one of the form of the hidden
// transfer names is the program's own (local_names.hpp).
Result<void> require_own_names(const std::string& local, bool is_folder) {
    const std::string name = is_folder ? local_folder_component(local) : fs::path(local).filename().native();
    if (const LocalNameFault fault = local_name_fault(name); fault != LocalNameFault::None)
        return fail(refusal_text(local, fault, 0, kNothingSent));
    if (!is_folder) return {};
    const std::vector<RefusedName> refused = refused_names_below(local);
    if (refused.empty()) return {};
    const std::string first = (local.ends_with('/') ? local : local + "/") + refused.front().path;
    return fail(refusal_text(first, refused.front().fault, refused.size() - 1, kNothingSent));
}

// One file into the folder: under a hidden name beside its target, then put in place (replace.hpp).
Result<void> upload_file(const std::string& local, const RemotePath& target, const std::string& storage) {
    auto names = TransferNames::make(target.parent(), storage);
    if (!names) return fail(names.error());
    auto claim = TransferClaim::take(*names);
    if (!claim) return fail(claim.error());

    // A link given on its own goes up as the file it points to (rclone reads a link as a folder); the
    // target keeps the link's own name.
    std::error_code unresolved;
    const fs::path resolved =
        fs::is_symlink(local, unresolved) ? fs::canonical(local, unresolved) : fs::path();
    const std::string source = resolved.empty() || unresolved ? local : resolved.string();
    if (auto sent = run_upload_step("copyto", {rclone_local_path(source), names->remote(names->part())});
        !sent) {
        discard_upload(*names, false, *claim);
        return fail(sent.error());
    }
    return put_file_in_place(*names, target, *claim);
}

// A folder's content into the folder `target`: into a hidden folder beside it (what the target already holds
// unchanged is not sent again), whose files are then put in place (replace.hpp).
Result<void> upload_folder(const std::string& local, const RemotePath& target, const std::string& storage) {
    // The storage root has no folder beside it: a drive root uploaded into it is copied straight in.
    if (target.is_root()) {
        if (auto copied = run_upload_step("copy", {rclone_local_path(local), storage}); !copied)
            return fail(copied.error());
        return {};
    }
    auto names = TransferNames::make(target.parent(), storage);
    if (!names) return fail(names.error());
    auto claim = TransferClaim::take(*names);
    if (!claim) return fail(claim.error());

    auto sent = run_upload_step("copy", {rclone_local_path(local), names->remote(names->folder_content()),
                                         "--compare-dest", names->remote(target)});
    if (!sent) {
        discard_upload(*names, true, *claim);
        return fail(sent.error());
    }
    if (auto placed = put_folder_in_place(*names, target, *claim); !placed) return placed;
    // What did arrive stays in place; what rclone passed over makes the upload a failure all the same.
    if (const auto skipped = names_skipped(sent->errors); !skipped.empty()) {
        std::string listed;
        for (const std::string& name : skipped) listed += (listed.empty() ? "" : ", ") + name;
        return fail(std::string(kSkipped) + listed);
    }
    return {};
}

}  // namespace

Result<std::string> transfer_temp_name() {
    auto random = random_hex(8);
    if (!random) return fail(random.error());
    return ".zorv-" + *random + ".part";
}

Result<void> copy_to_local_file(std::string remote, const fs::path& dest, std::string_view start_failure) {
    auto temp_name = transfer_temp_name();
    if (!temp_name) return fail(temp_name.error());
    const fs::path temp = dest.parent_path() / *temp_name;
    std::error_code ignored;
    auto copied = run_rclone("copyto", {std::move(remote), rclone_local_path(platform::path_text(temp))},
                             {.start_failure = std::string(start_failure)});
    if (!copied) {
        fs::remove_all(temp, ignored);
        return fail(copied.error());
    }
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        const std::string error = std::strerror(errno);
        fs::remove_all(temp, ignored);
        return fail(std::string(kNotPutInPlace) + error);
    }
    return {};
}

Result<std::uint32_t> upload_files(const std::vector<std::string>& local_paths, std::string_view remote_dir) {
    // Every target is checked before the first copy, so a refused one leaves nothing half done. A folder's
    // target holds its local name too.
    auto folder = RemotePath::parse(remote_dir);
    if (!folder) return fail(folder.error());
    // A path that is not there, or that is neither a file nor a folder (a pipe would hold rclone for ever,
    // a socket or a device cannot be copied), fails the upload before anything is sent, so that its answer
    // never hides the paths before it that went up. Links are followed.
    for (const std::string& local : local_paths) {
        struct stat metadata;
        if (::stat(local.c_str(), &metadata) != 0)
            return fail(std::string(kMissing) + "«" + local + "» — " + std::string(kNothingSent));
        if (!S_ISREG(metadata.st_mode) && !S_ISDIR(metadata.st_mode))
            return fail("«" + local + "» " + std::string(kNotAFile) + " — " + std::string(kNothingSent));
        if (auto own = require_own_names(local, S_ISDIR(metadata.st_mode)); !own) return fail(own.error());
    }
    // The storage remote, read once for every item (an empty list needs no session).
    std::string storage;
    if (!local_paths.empty()) {
        auto remote = require_remote(RemotePath::root());
        if (!remote) return fail(remote.error());
        storage = std::move(*remote);
    }
    std::vector<RemotePath> targets;
    std::vector<bool> folders;
    for (const std::string& local : local_paths) {
        std::error_code not_a_folder;  // a path whose metadata cannot be read counts as no folder
        folders.push_back(fs::is_directory(local, not_a_folder));
        auto target = upload_target(local, folders.back(), *folder);
        if (!target) return fail(target.error());
        if (auto whole = require_whole_names(storage, target->text()); !whole) return fail(whole.error());
        targets.push_back(std::move(*target));
    }

    std::uint32_t count = 0;
    for (std::size_t i = 0; i < local_paths.size(); ++i) {
        auto uploaded = folders[i] ? upload_folder(local_paths[i], targets[i], storage)
                                   : upload_file(local_paths[i], targets[i], storage);
        if (!uploaded) return fail(uploaded.error());
        ++count;
    }
    const std::string label = trim_white_space(remote_dir);
    log_activity("opplasting", label.empty() ? "(rot)" : label, upload_detail(count), true);
    return count;
}

Result<void> download_file(std::string_view remote_path, std::string_view dest) {
    auto path = RemotePath::parse(remote_path);
    if (!path) return fail(path.error());
    auto remote = require_remote(*path);
    if (!remote) return fail(remote.error());
    if (auto copied = copy_to_local_file(std::move(*remote), fs::path(dest), "rclone copyto feilet: ");
        !copied)
        return fail(copied.error());
    log_activity("nedlasting", last_segment_or_root(remote_path), "", true);
    return {};
}

}  // namespace zorv
