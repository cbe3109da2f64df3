#include "storage/transfers.hpp"

#include <filesystem>
#include <system_error>

#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "storage/local_paths.hpp"

namespace zorv {
namespace {

// Where one local path lands: a folder in a folder of its own name below the target folder, anything else
// in the target folder itself.
Result<RemotePath> upload_target(const std::string& local, const RemotePath& remote_dir) {
    std::error_code not_a_folder;  // a path whose metadata cannot be read counts as no folder
    if (!std::filesystem::is_directory(local, not_a_folder)) return remote_dir;
    return remote_dir.join(local_folder_name(local));
}

std::string upload_detail(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " fil" : " filer");
}

}  // namespace

Result<std::uint32_t> upload_files(const std::vector<std::string>& local_paths, std::string_view remote_dir) {
    // Every target is checked before the first copy, so a refused one leaves nothing half done. A folder's
    // target holds its local name too.
    auto folder = RemotePath::parse(remote_dir);
    if (!folder) return fail(folder.error());
    std::vector<RemotePath> targets;
    targets.reserve(local_paths.size());
    for (const std::string& local : local_paths) {
        auto target = upload_target(local, *folder);
        if (!target) return fail(target.error());
        targets.push_back(std::move(*target));
    }

    std::uint32_t count = 0;
    for (std::size_t i = 0; i < local_paths.size(); ++i) {
        auto target = require_remote(targets[i]);
        if (!target) return fail(target.error());
        if (auto copied = run_rclone("copy", {rclone_local_path(local_paths[i]), std::move(*target)});
            !copied)
            return fail(copied.error());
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
    if (auto copied = run_rclone("copyto", {std::move(*remote), rclone_local_path(dest)}); !copied)
        return fail(copied.error());
    log_activity("nedlasting", last_segment_or_root(remote_path), "", true);
    return {};
}

}  // namespace zorv
