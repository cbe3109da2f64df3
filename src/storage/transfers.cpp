#include "storage/transfers.hpp"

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
#include "storage/local_paths.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUploadStartFailure = "rclone copy feilet: ";
constexpr std::string_view kNotPutInPlace = "Kunne ikke legge filen på plass: ";
constexpr std::string_view kSkipped = "Ikke alt ble lastet opp — rclone hoppet over: ";
constexpr std::string_view kMissing = "Finner ikke ";

// Where one local path lands: a folder in a folder of its own name below the target folder, anything else
// in the target folder itself.
Result<RemotePath> upload_target(const std::string& local, const RemotePath& remote_dir) {
    std::error_code not_a_folder;  // a path whose metadata cannot be read counts as no folder
    if (!fs::is_directory(local, not_a_folder)) return remote_dir;
    return remote_dir.join(local_folder_name(local));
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

// The items rclone passed over while still ending with 0: two names in the source that it takes for one
// (such as the same letters composed and decomposed), of which it copies only one.
std::vector<std::string> names_skipped(std::string_view errors) {
    constexpr std::string_view kDuplicate = ": Duplicate object found in source - ignoring";
    constexpr std::string_view kNotice = "NOTICE: ";
    std::vector<std::string> names;
    while (!errors.empty()) {
        const std::size_t end = errors.find('\n');
        const std::string_view line = errors.substr(0, end);
        errors.remove_prefix(end == std::string_view::npos ? errors.size() : end + 1);
        const std::size_t duplicate = line.rfind(kDuplicate);
        const std::size_t notice = line.find(kNotice);
        if (duplicate == std::string_view::npos || notice == std::string_view::npos || notice > duplicate)
            continue;
        names.emplace_back(line.substr(notice + kNotice.size(), duplicate - notice - kNotice.size()));
    }
    return names;
}

// One file into the folder: under a temporary name beside its target, then renamed onto it on the server.
Result<void> upload_file(const std::string& local, const RemotePath& folder) {
    auto target = folder.join(platform::path_text(fs::path(local).filename()));
    if (!target) return fail(target.error());
    auto temp_name = transfer_temp_name();
    if (!temp_name) return fail(temp_name.error());
    auto temp = folder.join(*temp_name);
    if (!temp) return fail(temp.error());
    auto remote_target = require_remote(*target);
    if (!remote_target) return fail(remote_target.error());
    auto remote_temp = require_remote(*temp);
    if (!remote_temp) return fail(remote_temp.error());

    auto done = run_upload_step("copyto", {rclone_local_path(local), *remote_temp});
    if (done) done = run_upload_step("moveto", {*remote_temp, std::move(*remote_target)});
    if (!done) {
        (void)run_rclone("deletefile", {std::move(*remote_temp)});
        return fail(done.error());
    }
    return {};
}

// A folder's content into the folder `target`: into a temporary folder beside it (what the target already
// holds unchanged is not sent again), whose files are then renamed into the target on the server.
Result<void> upload_folder(const std::string& local, const RemotePath& target) {
    auto remote_target = require_remote(target);
    if (!remote_target) return fail(remote_target.error());
    // The storage root has no folder beside it: a drive root uploaded into it is copied straight in.
    if (target.is_root()) {
        if (auto copied = run_upload_step("copy", {rclone_local_path(local), std::move(*remote_target)});
            !copied)
            return fail(copied.error());
        return {};
    }
    auto temp_name = transfer_temp_name();
    if (!temp_name) return fail(temp_name.error());
    auto temp = target.parent().join(*temp_name);
    if (!temp) return fail(temp.error());
    auto remote_temp = require_remote(*temp);
    if (!remote_temp) return fail(remote_temp.error());

    std::vector<std::string> skipped;
    auto done =
        run_upload_step("copy", {rclone_local_path(local), *remote_temp, "--compare-dest", *remote_target});
    if (done) skipped = names_skipped(done->errors);
    if (done) done = run_upload_step("move", {*remote_temp, std::move(*remote_target)});
    if (!done) {
        (void)run_rclone("purge", {std::move(*remote_temp)});
        return fail(done.error());
    }
    // Files moved one by one leave the emptied folder behind; a folder moved whole leaves nothing.
    (void)run_rclone("rmdirs", {std::move(*remote_temp)});
    // What did arrive stays in place; what rclone passed over makes the upload a failure all the same.
    if (!skipped.empty()) {
        std::string names;
        for (const std::string& name : skipped) names += (names.empty() ? "" : ", ") + name;
        return fail(std::string(kSkipped) + names);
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
    // A path that is not there fails the upload before anything is sent, so that its answer never hides
    // the paths before it that went up.
    for (const std::string& local : local_paths) {
        std::error_code unreadable;
        if (!fs::exists(local, unreadable))
            return fail(std::string(kMissing) + "«" + local + "» — ingenting ble lastet opp.");
    }
    std::vector<RemotePath> targets;
    targets.reserve(local_paths.size());
    for (const std::string& local : local_paths) {
        auto target = upload_target(local, *folder);
        if (!target) return fail(target.error());
        targets.push_back(std::move(*target));
    }

    std::uint32_t count = 0;
    for (std::size_t i = 0; i < local_paths.size(); ++i) {
        std::error_code not_a_folder;
        auto uploaded = fs::is_directory(local_paths[i], not_a_folder)
                            ? upload_folder(local_paths[i], targets[i])
                            : upload_file(local_paths[i], targets[i]);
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
