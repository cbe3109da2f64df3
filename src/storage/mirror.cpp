#include "storage/mirror.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <set>
#include <variant>
#include <vector>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/runtime.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"
#include "platform/utf8.hpp"
#include "storage/child_lock.hpp"
#include "storage/local_names.hpp"
#include "storage/local_paths.hpp"
#include "storage/output_lines.hpp"
#include "storage/remote_ops.hpp"
#include "storage/state.hpp"

namespace zorv {
namespace {

constexpr std::string_view kMirrorLockFile = "mirror.lock";
constexpr std::string_view kNoSource = "Ingen kilde-mappe valgt. Sett den i Innstillinger.";
constexpr std::string_view kAlreadyRunning =
    "En speiling kjører allerede. Stopp den eller vent til den er ferdig før du starter en ny.";
// rclone sync makes the target an exact copy of the source: a target one level too high ("Sync/PC/..")
// would delete everything beside the mirror's own folder.
constexpr std::string_view kDotFolder =
    "Kilde-mappa kan ikke hete «.» eller «..». Velg mappa med sitt eget navn i Innstillinger.";
constexpr std::string_view kDotMachine =
    "Maskinnavnet kan ikke være «.» eller «..» når det blir mappenavn i lagringen.";
constexpr std::string_view kNotStarted = "speilingen ble ikke startet.";
// A run in which rclone passed over source items is a failed run, whatever rclone's exit status: it then
// ends with the code rclone gives a failure it does not class.
constexpr std::int32_t kItemsLeftOut = 2;
// How many of the items left out the last log line and the history row name.
constexpr std::size_t kNamedLeftOut = 10;

// The host name the system reports, when it is UTF-8 text.
std::optional<std::string> system_host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    if (!platform::valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

std::vector<std::string> sync_arguments(const std::string& source_dir, const std::string& remote,
                                        const std::vector<std::string>& excludes, bool dry_run) {
    std::vector<std::string> args = {rclone_local_path(source_dir), remote};
    for (const std::string& pattern : excludes) {
        args.emplace_back("--exclude");
        args.push_back(pattern);
    }
    for (const char* flag : {"--stats", "1s", "--stats-one-line", "-v"}) args.emplace_back(flag);
    if (dry_run) args.emplace_back("--dry-run");
    return args;
}

// The mirror's claim on MirrorState and on the data folder's mirror lock for one run: taken before anything
// else happens, so a second run is refused while this one lasts, in this process or another, and handed back
// (the child slot emptied with it) on every way out. The run's rclone holds the lock too, until it has ended:
// one left running by a program that was killed keeps every other run off its target meanwhile.
class MirrorClaim {
  public:
    explicit MirrorClaim(MirrorState& state) : state_(state) {}
    MirrorClaim(const MirrorClaim&) = delete;
    MirrorClaim& operator=(const MirrorClaim&) = delete;
    ~MirrorClaim() { release(); }

    Result<void> take() {
        if (!state_.claim_run()) return fail(std::string(kAlreadyRunning));
        taken_ = true;
        auto held = ChildLock::try_take(app_data_dir() / kMirrorLockFile);
        if (!held || !std::holds_alternative<ChildLock>(*held)) {
            release();
            return fail(held ? std::string(kAlreadyRunning) : "Kunne ikke starte speiling: " + held.error());
        }
        held_ = std::get<ChildLock>(std::move(*held));
        return {};
    }

    // What the run's rclone is to inherit.
    int descriptor() const { return held_->descriptor(); }

    void store(const platform::ChildHandle& handle) {
        held_->name_child(handle.pid());
        state_.store_child(handle);
    }

    void release() {
        if (!std::exchange(taken_, false)) return;
        held_.reset();
        state_.end_run();
    }

  private:
    MirrorState& state_;
    bool taken_ = false;
    std::optional<ChildLock> held_;
};

// What one run mirrors where: the settings' source folder as stored and its exclude patterns, the folder
// name, the target path in the storage and the remote rclone is given for it.
struct MirrorTarget {
    MirrorSettings settings;
    std::string folder;
    std::string target;
    std::string remote;
};

Result<MirrorTarget> find_mirror_target() {
    MirrorSettings settings;
    {
        auto db = open_db();
        if (!db) return fail(db.error());
        settings = load_settings(*db);
    }
    if (trim_white_space(settings.source_dir).empty()) return fail(std::string(kNoSource));

    std::string folder = mirror_folder_name(settings.source_dir);
    if (has_dot_segment(folder)) return fail(std::string(kDotFolder));
    const std::string machine = machine_name();
    if (has_dot_segment(machine)) return fail(std::string(kDotMachine));
    std::string target = std::string(SYNC_ROOT) + "/" + machine + "/" + folder;
    auto target_path = RemotePath::parse(target);
    if (!target_path) return fail(target_path.error());
    auto remote = require_remote(*target_path);
    if (!remote) return fail(remote.error());
    return MirrorTarget{std::move(settings), std::move(folder), std::move(target), std::move(*remote)};
}

// Whether rclone leaves out a source folder (given by its path inside the source) whole, by the one form of
// exclude pattern that says so plainly: "NAME/**" (a folder of that name at any depth) or "/NAME/**" (at the
// top), NAME free of wildcards, as every pattern of the defaults is. The look for odd names need not go where
// rclone never goes (node_modules, .git); for any other pattern it looks, and rclone has the last word.
std::function<bool(std::string_view)> excluded_folder(const std::vector<std::string>& excludes) {
    std::vector<std::string_view> anywhere;
    std::vector<std::string_view> at_top;
    for (std::string_view pattern : excludes) {
        if (!pattern.ends_with("/**")) continue;
        pattern.remove_suffix(3);
        const bool top = pattern.starts_with('/');
        if (top) pattern.remove_prefix(1);
        if (pattern.empty() || pattern.find_first_of("/*?[]{}\\") != std::string_view::npos) continue;
        (top ? at_top : anywhere).push_back(pattern);
    }
    return [anywhere, at_top](std::string_view inside) {
        const std::size_t slash = inside.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? inside : inside.substr(slash + 1);
        return std::ranges::find(anywhere, name) != anywhere.end() ||
               (slash == std::string_view::npos && std::ranges::find(at_top, name) != at_top.end());
    };
}

// Every source item lands under its own name, or the run does not start: a name the storage would spell
// otherwise, or one of the form of the hidden transfer names, refuses it before anything is sent
// (local_names.hpp). Such names are rare, so the folder is only walked for them; when it holds some, rclone
// is asked which of them this run would send (the excludes may leave them out): a listing of the whole source
// that a run otherwise never pays for. A listing that fails counts every one of them as sent.
Result<void> require_own_names(const MirrorSettings& settings) {
    const std::string& source = settings.source_dir;
    if (const LocalNameFault fault = local_name_fault(local_folder_component(source));
        fault != LocalNameFault::None)
        return fail(refusal_text(source, fault, 0, kNotStarted));
    std::vector<RefusedName> refused = refused_names_below(source, excluded_folder(settings.excludes));
    if (refused.empty()) return {};

    std::vector<std::string> args = {rclone_local_path(source), "-R", "--no-mimetype", "--no-modtime"};
    for (const std::string& pattern : settings.excludes) {
        args.emplace_back("--exclude");
        args.push_back(pattern);
    }
    std::set<std::string> sent;
    auto listed = run_rclone("lsjson", std::move(args));
    auto items = listed ? parse_json(*listed) : Result<Json>(fail(listed.error()));
    if (items && items->is_array()) {
        for (const Json& item : *items) {
            if (item.is_object() && item.contains("Path") && item["Path"].is_string())
                sent.insert(item["Path"].get<std::string>());
        }
        std::erase_if(refused, [&sent](const RefusedName& item) {
            std::string spelled;
            for (const auto& segment : std::filesystem::path(item.path))
                spelled += (spelled.empty() ? "" : "/") + rclone_spelling(segment.native());
            return !sent.contains(spelled);
        });
    }
    if (refused.empty()) return {};
    return fail(refusal_text((std::filesystem::path(source) / refused.front().path).native(),
                             refused.front().fault, refused.size() - 1, kNotStarted));
}

// What a run's stream came to: rclone's exit code (-1 when it gave none), the files its lines named and the
// source items it passed over.
struct StreamedRun {
    std::int32_t exit_code = -1;
    std::uint64_t files = 0;
    std::vector<std::string> left_out;
};

// The items left out, named: the first few, then how many more.
std::string named_left_out(const std::vector<std::string>& items) {
    std::string named;
    for (std::size_t i = 0; i < items.size() && i < kNamedLeftOut; ++i) named += (i ? ", " : "") + items[i];
    if (items.size() > kNamedLeftOut) named += " og " + std::to_string(items.size() - kNamedLeftOut) + " til";
    return named;
}

// Starts rclone sync and streams its output to the pages, the start line first, until it has ended. A
// failure text only when rclone could not be started.
Result<StreamedRun> stream_mirror(App& app, MirrorClaim& claim, const MirrorTarget& mirror, bool dry_run) {
    const MirrorSettings& settings = mirror.settings;
    auto command = rclone_command(
        "sync", sync_arguments(settings.source_dir, mirror.remote, settings.excludes, dry_run));
    // The runner words its failure "rclone-sidecar: {cause}".
    if (!command) return fail("Fant ikke " + command.error());
    command->descriptors.push_back(claim.descriptor());
    auto child = platform::spawn_child(*command);
    if (!child) return fail("Kunne ikke starte rclone: " + child.error());
    claim.store(child->handle);

    // The target path only: the full remote names the storage account.
    app.emit("mirror-log",
             Json((dry_run ? "▶ DRY-RUN: " : "▶ SPEILING: ") + settings.source_dir + " → " + mirror.target));
    StreamedRun run;
    const ChildEnd end = pump_child_lines(child->events, [&](std::string line) {
        if (is_unsaved_setting_notice(line)) return;
        if (counts_as_file(line)) ++run.files;
        if (auto item = item_passed_over(line)) run.left_out.push_back(std::move(*item));
        app.emit("mirror-log", Json(std::move(line)));
    });
    // A stream that ended without the child's end leaves the outcome unknown, which must not read as success.
    run.exit_code = end.exit_code.value_or(-1);
    // Nor does a run that left source items out, whatever rclone says: the last line names them.
    if (!run.left_out.empty()) {
        if (run.exit_code == 0) run.exit_code = kItemsLeftOut;
        std::ranges::sort(run.left_out);
        app.emit("mirror-log", Json((dry_run ? "Ikke alt ville blitt speilet — rclone ville hoppet over: "
                                             : "Ikke alt ble speilet — rclone hoppet over: ") +
                                    named_left_out(run.left_out)));
    }
    return run;
}

// The run's row in the history, then its end for the pages.
void record_mirror(App& app, const MirrorTarget& mirror, bool dry_run, std::int64_t started_ms,
                   const StreamedRun& run) {
    const std::int64_t ended_ms = now_ms();
    const std::int64_t seconds = ended_ms > started_ms ? (ended_ms - started_ms) / 1000 : 0;
    std::string detail = std::to_string(run.files) + " filer · " + (dry_run ? "dry-run" : "ekte") + " · " +
                         std::to_string(seconds) + "s";
    if (!run.left_out.empty()) detail += " · hoppet over: " + named_left_out(run.left_out);
    log_activity("sync", mirror.folder, detail, run.exit_code == 0);
    app.emit("mirror-done", Json(run.exit_code));
}

}  // namespace

std::string machine_name() {
    std::optional<std::string> raw = platform::env_text("COMPUTERNAME");
    if (!raw) raw = platform::env_text("HOSTNAME");
    // Shells do not export HOSTNAME: the system's own name comes before the last resort.
    if (!raw) raw = system_host_name();
    std::string name = trim_white_space(raw.value_or(""));
    for (char& c : name) {
        if (c == '/' || c == '\\') c = '-';
    }
    return name.empty() ? "PC" : name;
}

std::string mirror_folder_name(std::string_view source_dir) {
    // Named as rclone reads the folder, so that "prosjekt/." is prosjekt, as an uploaded folder is named.
    std::string name = local_folder_name(source_dir);
    return name.empty() ? "mappe" : name;
}

bool counts_as_file(std::string_view line) {
    return line.contains("Copied (") || line.contains(": Deleted") ||
           line.contains("Skipped copy as --dry-run");
}

Result<std::int32_t> run_mirror(App& app, bool dry_run) {
    MirrorClaim claim(app.state<MirrorState>());
    if (auto taken = claim.take(); !taken) return fail(taken.error());
    const std::int64_t started_ms = now_ms();
    auto mirror = find_mirror_target();
    if (!mirror) return fail(mirror.error());
    if (auto own = require_own_names(mirror->settings); !own) return fail(own.error());
    auto run = stream_mirror(app, claim, *mirror, dry_run);
    if (!run) return fail(run.error());
    claim.release();
    record_mirror(app, *mirror, dry_run, started_ms, *run);
    return run->exit_code;
}

void stop_mirror(App& app, Reply reply) {
    auto child = app.state<MirrorState>().take_child();
    if (!child) return reply.send(Json(nullptr));
    // The kill waits for rclone to end, up to its grace period and beyond: a task of its own.
    app.runtime().spawn([child = std::move(*child), reply = std::move(reply)]() mutable {
        auto killed = child.kill();
        reply.send(killed ? Result<Json>(nullptr) : fail("Kunne ikke stoppe speiling: " + killed.error()));
    });
}

}  // namespace zorv
