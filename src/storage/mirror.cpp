#include "storage/mirror.hpp"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <vector>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/runtime.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"
#include "platform/utf8.hpp"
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
// (the child slot emptied with it) on every way out.
class MirrorClaim {
  public:
    explicit MirrorClaim(MirrorState& state) : state_(state) {}
    MirrorClaim(const MirrorClaim&) = delete;
    MirrorClaim& operator=(const MirrorClaim&) = delete;
    ~MirrorClaim() { release(); }

    Result<void> take() {
        {
            std::lock_guard lock(state_.mutex);
            if (state_.running) return fail(std::string(kAlreadyRunning));
            state_.running = taken_ = true;
        }
        auto held = FileLock::try_take(app_data_dir() / kMirrorLockFile);
        if (!held || !*held) {
            release();
            return fail(held ? std::string(kAlreadyRunning) : "Kunne ikke starte speiling: " + held.error());
        }
        held_ = std::move(*held);
        return {};
    }

    void store(const platform::ChildHandle& handle) {
        std::lock_guard lock(state_.mutex);
        state_.child = handle;
    }

    void release() {
        if (!taken_) return;
        std::lock_guard lock(state_.mutex);
        held_.reset();
        state_.child.reset();
        state_.running = taken_ = false;
    }

  private:
    MirrorState& state_;
    bool taken_ = false;
    std::optional<FileLock> held_;
};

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

    MirrorSettings settings;
    {
        auto db = open_db();
        if (!db) return fail(db.error());
        settings = load_settings(*db);
    }
    if (trim_white_space(settings.source_dir).empty()) return fail(std::string(kNoSource));

    const std::string folder = mirror_folder_name(settings.source_dir);
    if (has_dot_segment(folder)) return fail(std::string(kDotFolder));
    const std::string machine = machine_name();
    if (has_dot_segment(machine)) return fail(std::string(kDotMachine));
    const std::string target = std::string(SYNC_ROOT) + "/" + machine + "/" + folder;
    auto target_path = RemotePath::parse(target);
    if (!target_path) return fail(target_path.error());
    auto remote = require_remote(*target_path);
    if (!remote) return fail(remote.error());

    auto command =
        rclone_command("sync", sync_arguments(settings.source_dir, *remote, settings.excludes, dry_run));
    // The runner words its failure "rclone-sidecar: {cause}".
    if (!command) return fail("Fant ikke " + command.error());
    auto child = platform::spawn_child(*command);
    if (!child) return fail("Kunne ikke starte rclone: " + child.error());
    claim.store(child->handle);

    // The target path only: the full remote names the storage account.
    app.emit("mirror-log",
             Json((dry_run ? "▶ DRY-RUN: " : "▶ SPEILING: ") + settings.source_dir + " → " + target));
    std::uint64_t files = 0;
    // A stream that ended without the child's end leaves the outcome unknown, which must not read as success.
    std::int32_t exit_code = -1;
    while (auto event = child->events.next()) {
        switch (event->kind) {
            case platform::ChildEvent::Kind::Stdout:
            case platform::ChildEvent::Kind::Stderr:
                if (auto line = output_line_text(event->data); line && !is_unsaved_setting_notice(*line)) {
                    if (counts_as_file(*line)) ++files;
                    app.emit("mirror-log", Json(*line));
                }
                break;
            case platform::ChildEvent::Kind::Error:
                break;
            case platform::ChildEvent::Kind::Terminated:
                exit_code = event->exit_code.value_or(-1);
                break;
        }
    }

    claim.release();
    const std::int64_t ended_ms = now_ms();
    const std::int64_t seconds = ended_ms > started_ms ? (ended_ms - started_ms) / 1000 : 0;
    log_activity("sync", folder,
                 std::to_string(files) + " filer · " + (dry_run ? "dry-run" : "ekte") + " · " +
                     std::to_string(seconds) + "s",
                 exit_code == 0);
    app.emit("mirror-done", Json(exit_code));
    return exit_code;
}

void stop_mirror(App& app, Reply reply) {
    auto& state = app.state<MirrorState>();
    std::optional<platform::ChildHandle> child;
    {
        std::lock_guard lock(state.mutex);
        child = std::exchange(state.child, std::nullopt);
    }
    if (!child) return reply.send(Json(nullptr));
    // The kill waits for rclone to end, up to its grace period and beyond: a task of its own.
    app.runtime().spawn([child = std::move(*child), reply = std::move(reply)]() mutable {
        auto killed = child.kill();
        reply.send(killed ? Result<Json>(nullptr) : fail("Kunne ikke stoppe speiling: " + killed.error()));
    });
}

}  // namespace zorv
