#include "storage/transfers.hpp"

#include <filesystem>
#include <system_error>

#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "storage/local_paths.hpp"
#include "storage/remote_ops.hpp"

namespace zorv {
namespace {

// Where one local path lands: a folder in a folder of its own name below the target folder, anything else
// in the target folder itself.
std::string upload_target(const std::string& local, std::string_view remote_dir) {
    std::error_code not_a_folder;  // a path whose metadata cannot be read counts as no folder
    if (!std::filesystem::is_directory(local, not_a_folder)) return std::string(remote_dir);
    return join_remote_path(trim_separators(remote_dir), local_folder_name(local));
}

std::string upload_detail(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " fil" : " filer");
}

}  // namespace

Result<std::uint32_t> upload_files(const std::vector<std::string>& local_paths, std::string_view remote_dir) {
    // Every target is checked before the first copy, so a refused one leaves nothing half done. A folder's
    // target holds its local name too.
    if (auto checked = check_no_dot_segments(remote_dir); !checked) return fail(checked.error());
    std::vector<std::string> targets;
    targets.reserve(local_paths.size());
    for (const std::string& local : local_paths) {
        targets.push_back(upload_target(local, remote_dir));
        if (auto checked = check_no_dot_segments(targets.back()); !checked) return fail(checked.error());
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
    if (auto checked = check_no_dot_segments(remote_path); !checked) return checked;
    auto remote = require_remote(remote_path);
    if (!remote) return fail(remote.error());
    if (auto copied = run_rclone("copyto", {std::move(*remote), rclone_local_path(dest)}); !copied)
        return fail(copied.error());
    log_activity("nedlasting", last_segment_or_root(remote_path), "", true);
    return {};
}

}  // namespace zorv
