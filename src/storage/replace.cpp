#include "storage/replace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/random.hpp"
#include "core/rclone.hpp"
#include "core/session.hpp"
#include "storage/listing.hpp"

namespace zorv {
namespace {

constexpr std::string_view kPrefix = ".zorv-";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kAsideSuffix = ".old";
constexpr std::size_t kTokenLength = 16;

bool is_lower_hex(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The token of a hidden upload name, and whether the name is the `.part` one.
std::optional<std::pair<std::string_view, bool>> parse_transfer_name(std::string_view name) {
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    if (name.size() < kTokenLength) return std::nullopt;
    const std::string_view token = name.substr(0, kTokenLength);
    const std::string_view suffix = name.substr(kTokenLength);
    if (!is_lower_hex(token) || (suffix != kPartSuffix && suffix != kAsideSuffix)) return std::nullopt;
    return std::pair{token, suffix == kPartSuffix};
}

// One of the upload's own names inside `folder`: always a name that parses.
RemotePath child(const RemotePath& folder, std::string_view name) {
    return *folder.join(name);
}

// One rclone run on paths of the upload's storage; a failure is the start's text.
Result<RcloneRun> run_on(const TransferNames& names, std::string_view subcommand,
                         std::vector<RemotePath> paths, std::vector<std::string> flags = {}) {
    std::vector<std::string> args;
    for (const RemotePath& path : paths) args.push_back(names.remote(path));
    for (std::string& flag : flags) args.push_back(std::move(flag));
    return run_rclone_to_end(subcommand, std::move(args));
}

// rclone's text of a failed run, without the lines -v adds about what went well.
std::string failure_text(const RcloneRun& run) {
    std::string kept;
    std::string_view text = run.errors;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        if (!line.contains(" INFO  : ")) kept.append(line);
        text.remove_prefix(line.size());
    }
    while (!kept.empty() && kept.back() == '\n') kept.pop_back();
    return kept;
}

// True when something stands at the path (rclone's lsjson --stat ends with 3 when nothing does); none when
// that cannot be told.
std::optional<bool> exists(const TransferNames& names, const RemotePath& path) {
    auto run = run_on(names, "lsjson", {path}, {"--stat"});
    if (!run) return std::nullopt;
    if (run->exit_code == 0) return true;
    if (run->exit_code == 3) return false;
    return std::nullopt;
}

bool removed(const TransferNames& names, std::string_view subcommand, const RemotePath& path) {
    auto run = run_on(names, subcommand, {path});
    return run && run->exit_code == 0;
}

// Moves what was set aside into `aside` back into `folder`, each item only where its name is empty (an
// item that is there is whole: the new version, or the old one never moved). True once nothing set aside
// is needed any more: it went back, or none was set aside.
bool move_back(const TransferNames& names, const RemotePath& aside,
               const std::vector<std::string>& set_aside) {
    for (const std::string& name : set_aside) {
        // A name listed in the aside folder that is no name of a path (none of ours is) is left there.
        auto from = aside.join(name);
        auto to = names.folder().join(name);
        if (!from || !to) return false;
        const auto there = exists(names, *from);
        if (!there) return false;
        if (!*there) continue;
        auto back = run_on(names, "moveto", {*from, *to}, {"--ignore-existing"});
        if (!back || back->exit_code != 0) return false;
    }
    return true;
}

// The names inside an aside folder (a tidy does not know what was set aside); none when they cannot be read.
std::optional<std::vector<std::string>> names_inside(const TransferNames& names, const RemotePath& aside) {
    auto run = run_on(names, "lsjson", {aside});
    if (!run) return std::nullopt;
    if (run->exit_code == 3) return std::vector<std::string>();
    if (run->exit_code != 0) return std::nullopt;
    auto items = parse_lsjson(run->output);
    if (!items) return std::nullopt;
    std::vector<std::string> inside;
    for (LsJsonItem& item : *items) inside.push_back(std::move(item.Name));
    return inside;
}

// After a failed or interrupted upload: every old version set aside goes back where its name is empty. True
// once nothing set aside is needed any more.
bool restore_aside(const TransferNames& names, bool is_folder,
                   const std::optional<std::vector<std::string>>& set_aside) {
    const RemotePath aside = is_folder ? names.folder_aside() : names.file_aside();
    auto inside = set_aside ? set_aside : names_inside(names, aside);
    return inside && move_back(names, aside, *inside);
}

// Removes the upload's hidden names; true when none is left.
bool remove_hidden(const TransferNames& names, bool is_folder) {
    const auto gone = [&names](std::string_view subcommand, const RemotePath& path) {
        return removed(names, subcommand, path) || exists(names, path) == false;
    };
    const bool aside_gone = is_folder || gone("purge", names.file_aside());
    return gone(is_folder ? "purge" : "deletefile", names.part()) && aside_gone;
}

// Restores, then removes: nothing is removed unless the restore held.
bool undo(const TransferNames& names, bool is_folder,
          const std::optional<std::vector<std::string>>& set_aside) {
    return restore_aside(names, is_folder, set_aside) && remove_hidden(names, is_folder);
}

}  // namespace

Result<TransferNames> TransferNames::make(const RemotePath& folder, std::string storage) {
    auto random = random_hex(4);
    if (!random) return fail(random.error());
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    char started[9];
    std::snprintf(started, sizeof started, "%08llx",
                  static_cast<unsigned long long>(seconds) & 0xffffffffULL);
    return TransferNames(folder, started + *random, std::move(storage));
}

std::optional<TransferNames> TransferNames::of_listed_name(const RemotePath& folder, std::string_view name,
                                                           std::string storage) {
    auto parsed = parse_transfer_name(name);
    if (!parsed) return std::nullopt;
    return TransferNames(folder, std::string(parsed->first), std::move(storage));
}

RemotePath TransferNames::part() const {
    return child(folder_, std::string(kPrefix) + token_ + std::string(kPartSuffix));
}

RemotePath TransferNames::file_aside() const {
    return child(folder_, std::string(kPrefix) + token_ + std::string(kAsideSuffix));
}

RemotePath TransferNames::folder_content() const {
    return child(part(), "new");
}

RemotePath TransferNames::folder_aside() const {
    return child(part(), "old");
}

bool is_transfer_name(std::string_view name) {
    return parse_transfer_name(name).has_value();
}

Result<void> put_file_in_place(const TransferNames& names, const RemotePath& target, TransferClaim& claim) {
    const std::string aside = names.remote(names.file_aside());
    const std::vector<std::string> set_aside = {std::string(target.name())};
    for (int attempt = 0;; ++attempt) {
        // -I: the new file is put in place even when it has the old one's size and time. -v: rclone names
        // each move, so it tells whether an old version was moved aside (its stats stay out of the output).
        auto moved = run_on(names, "moveto", {names.part(), target},
                            {"--backup-dir", aside, "-I", "-v", "--stats-log-level", "DEBUG"});
        if (!moved) return fail(moved.error());
        if (moved->exit_code == 0) {
            // The old version's move is the one rclone names without a " to: " (the new one changes name).
            if (moved->errors.contains(": Moved (server-side)\n") ||
                moved->errors.ends_with(": Moved (server-side)")) {
                if (!removed(names, "purge", names.file_aside())) claim.keep_marker();
            }
            return {};
        }
        if (!restore_aside(names, false, set_aside)) {
            claim.keep_marker();
            return fail(failure_text(*moved));
        }
        // Another upload of the name put its file there between rclone's look and its rename: once more,
        // and this time the file found there is moved aside.
        if (attempt == 0 && exists(names, names.part()) == true && exists(names, target) == true) continue;
        if (!remove_hidden(names, false)) claim.keep_marker();
        return fail(failure_text(*moved));
    }
}

Result<void> put_folder_in_place(const TransferNames& names, const RemotePath& target, TransferClaim& claim) {
    const std::string aside = names.remote(child(names.folder_aside(), target.name()));
    auto moved = run_on(names, "move", {names.folder_content(), target}, {"--backup-dir", aside, "-I"});
    if (!moved) return fail(moved.error());
    if (moved->exit_code != 0) {
        if (!undo(names, true, std::vector<std::string>{std::string(target.name())})) claim.keep_marker();
        return fail(moved->errors);
    }
    // What is left: emptied folders, and the old versions of the files replaced.
    if (!removed(names, "purge", names.part())) claim.keep_marker();
    return {};
}

void discard_upload(const TransferNames& names, bool is_folder, TransferClaim& claim) {
    if (!removed(names, is_folder ? "purge" : "deletefile", names.part()) &&
        exists(names, names.part()) != false)
        claim.keep_marker();
}

Result<void> tidy_left_over_upload(const LeftOverUpload& upload) {
    const bool folder = upload.has_part ? upload.part_is_folder : !upload.has_file_aside;
    if (!undo(upload.names, folder, std::nullopt)) return fail("could not tidy " + upload.names.token());
    return {};
}

namespace {

std::filesystem::path claim_file(const std::string& token) {
    return app_data_subdir("transfers") / token;
}

}  // namespace

Result<TransferClaim> TransferClaim::take(const TransferNames& names) {
    constexpr std::string_view kNotStarted = "Kunne ikke starte opplastingen: ";
    const std::string& token = names.token();
    auto lock = FileLock::try_take(claim_file(token));
    if (!lock) return fail(std::string(kNotStarted) + lock.error());
    if (!*lock) return fail(std::string(kNotStarted) + "merket " + token + " er i bruk");
    // The folder the names stand in, so that a name of the same token anywhere else is never taken for them.
    const std::string& folder = names.folder().text();
    if (::ftruncate((*lock)->descriptor(), 0) != 0 ||
        ::pwrite((*lock)->descriptor(), folder.data(), folder.size(), 0) !=
            static_cast<ssize_t>(folder.size()))
        return fail(std::string(kNotStarted) + std::strerror(errno));
    return TransferClaim(std::move(**lock), token);
}

TransferClaim::~TransferClaim() {
    if (!lock_) return;
    // Removed while still held, so that no other process takes the file for a dead upload's in between.
    if (!keep_) ::unlink(claim_file(token_).c_str());
    lock_->release();
}

TransferClaim::Standing TransferClaim::standing_of(const TransferNames& names) {
    const std::filesystem::path file = claim_file(names.token());
    struct stat metadata;
    if (::lstat(file.c_str(), &metadata) != 0) return Standing::NotOurs;
    auto folder = read_small_file(file);
    if (!folder) return Standing::Running;
    // A claim made before claims named their folder is empty: its token alone was the proof then.
    if (!folder->empty() && *folder != names.folder().text()) return Standing::NotOurs;
    auto lock = FileLock::try_take(file);
    if (!lock) return Standing::Running;
    return lock->has_value() ? Standing::LeftOver : Standing::Running;
}

std::vector<std::string_view> own_upload_names(const RemotePath& folder,
                                               const std::vector<ListedName>& listed) {
    struct Found {
        std::string_view token;
        std::string_view first_name;
        TransferClaim::Standing standing;
        LeftOverUpload upload;
    };
    // Each upload once, however many of its names the folder holds.
    std::vector<Found> found;
    std::vector<std::string_view> own;
    for (const ListedName& item : listed) {
        auto parsed = parse_transfer_name(item.name);
        if (!parsed) continue;
        auto upload = std::ranges::find(found, parsed->first, &Found::token);
        if (upload == found.end()) {
            auto names = *TransferNames::of_listed_name(folder, item.name);
            const auto standing = TransferClaim::standing_of(names);
            found.push_back({parsed->first, item.name, standing, {std::move(names)}});
            upload = found.end() - 1;
        }
        if (upload->standing == TransferClaim::Standing::NotOurs) continue;
        own.push_back(item.name);
        if (parsed->second) {
            upload->upload.has_part = true;
            upload->upload.part_is_folder = item.is_dir;
        } else {
            upload->upload.has_file_aside = true;
        }
    }
    std::optional<std::string> storage;
    for (Found& upload : found) {
        if (upload.standing != TransferClaim::Standing::LeftOver) continue;
        if (!storage) {
            auto remote = require_remote(RemotePath::root());
            if (!remote) break;
            storage = std::move(*remote);
        }
        upload.upload.names = *TransferNames::of_listed_name(folder, upload.first_name, *storage);
        // Held while tidying, so that two listings at once do not both work on it.
        auto claim = TransferClaim::take(upload.upload.names);
        if (!claim) continue;
        if (!tidy_left_over_upload(upload.upload)) claim->keep_marker();
    }
    return own;
}

}  // namespace zorv
