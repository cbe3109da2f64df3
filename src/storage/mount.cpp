#include "storage/mount.hpp"

#include <chrono>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <asio/steady_timer.hpp>

#include "core/app.hpp"
#include "core/data_dir.hpp"
#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/runtime.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "platform/desktop.hpp"
#include "platform/drives.hpp"
#include "platform/utf8.hpp"
#include "storage/child_lock.hpp"
#include "storage/drive_prefs.hpp"
#include "storage/fuse_driver.hpp"
#include "storage/mount_rc.hpp"
#include "storage/output_lines.hpp"
#include "storage/state.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoDriver = "WinFsp mangler — installer driveren først.";
constexpr std::string_view kNoLetter = "Ingen ledig diskbokstav.";
constexpr std::string_view kMountedElsewhere =
    "Lagringen er allerede montert av en annen Zorv Files-prosess.";
constexpr std::string_view kMountLockFile = "mount.lock";
constexpr std::string_view kOrphanStuck =
    "Lagringen er fortsatt montert av en rclone som ikke lot seg avslutte.";
constexpr std::string_view kTimedOut = "Tidsavbrudd ved montering.";
constexpr std::string_view kStoppedUnexpectedly = "Monteringen stoppet uventet.";
constexpr std::string_view kStartAbandoned = "internal error: the mount's start ended without an answer";

// The drive gets 50 tests, 300 ms apart: about 15 seconds to answer.
constexpr int kDriveTests = 50;
constexpr auto kTestInterval = 300ms;
// How often an ending mount's remote control is asked about its write-back queue, and how long one answer
// may take.
constexpr auto kDrainInterval = 200ms;
constexpr auto kDrainQuestionLimit = 2s;
// How long an rclone mount left running by a program that was killed gets to unmount on SIGTERM.
constexpr auto kOrphanGrace = 5s;

// Takes down a FUSE mount whose rclone is gone: the kernel keeps it, every access answering "not connected",
// and nothing can be mounted on its folder until it is lifted.
void lift_if_stale(const std::filesystem::path& mount_point) {
    if (!platform::mount_is_stale(mount_point)) return;
    if (auto helper = fuse_helper()) {
        (void)platform::run_child(
            {.program = *helper, .args = {"-u", "-z", mount_point.string()}, .env = {}, .input = {}});
    }
}

// What ending a mount came to: the number of files rclone still had waiting for upload when it was ended
// (they stay in the file cache, and the next mount sends them), or why it could not be ended.
using Ended = std::move_only_function<void(Result<std::int64_t>)>;

// One mount being ended: its remote control asked about the write-back queue until the queue is empty or the
// bound has passed, the questions spaced by a timer on the task runtime; then rclone ended and a mount point
// its end left behind lifted. Whatever waits (a question, the kill's grace period) runs as a task, never on
// the thread that asked for the end.
struct MountEnding {
    MountEnding(App& app, MountProcess mount, Ended ended)
        : app(app),
          mount(std::move(mount)),
          ended(std::move(ended)),
          timer(app.runtime().executor()),
          deadline(std::chrono::steady_clock::now() + WRITE_BACK_DRAIN_LIMIT) {}

    App& app;
    MountProcess mount;
    Ended ended;
    asio::steady_timer timer;
    const std::chrono::steady_clock::time_point deadline;
    // Files queued or uploading at the remote control's last answer.
    std::int64_t waiting = 0;
};

void continue_ending(const std::shared_ptr<MountEnding>& ending) {
    MountEnding& e = *ending;
    // A remote control that does not answer has nothing to wait for: rclone is starting, stuck or gone.
    if (!e.mount.handle.exited()) {
        auto pending = pending_uploads(e.mount.rc, kDrainQuestionLimit);
        if (pending) e.waiting = *pending;
        if (pending && *pending > 0 && std::chrono::steady_clock::now() < e.deadline) {
            e.timer.expires_after(kDrainInterval);
            e.timer.async_wait([ending](const std::error_code&) {
                ending->app.runtime().spawn([ending] { continue_ending(ending); });
            });
            return;
        }
    }
    auto killed = e.mount.handle.kill();
    lift_if_stale(e.mount.mount_point);
    // Given up before the answer, so that a mount waiting for this end finds the lock free.
    e.mount.held.reset();
    e.ended(killed ? Result<std::int64_t>(e.waiting) : fail(killed.error()));
}

// Ends one mount without losing what was written to it: the write-back queue drained first (bounded), then
// rclone ended. Returns at once; `ended` gets the outcome on a thread of the task runtime.
void end_mount(App& app, MountProcess mount, Ended ended) {
    auto ending = std::make_shared<MountEnding>(app, std::move(mount), std::move(ended));
    app.runtime().spawn([ending] { continue_ending(ending); });
}

// The history's word for files left in the write-back queue.
std::string files_waiting_detail(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " fil venter" : " filer venter") + " på opplasting";
}

bool looks_like_error(const std::string& line) {
    const std::string lower = to_lower_full(line);
    return lower.contains("error") || lower.contains("failed") || lower.contains("cannot");
}

// The one start in progress, claimed (MountState::claim_start) before anything else is done. The answer goes
// to the call that started the mount and to every call that waited, and then a new start may begin. A claim
// given up unanswered (an exception on the way) answers them all with a failure, so that no later mount waits
// for ever.
class StartClaim {
  public:
    StartClaim(MountState& state, Reply reply) : state_(&state), reply_(std::move(reply)) {}
    StartClaim(StartClaim&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)), reply_(std::move(other.reply_)) {}
    StartClaim(const StartClaim&) = delete;
    StartClaim& operator=(const StartClaim&) = delete;
    StartClaim& operator=(StartClaim&&) = delete;
    ~StartClaim() { finish(fail(std::string(kStartAbandoned))); }

    void finish(const Result<Json>& answer) {
        if (!state_) return;
        std::vector<Reply> waiting = std::exchange(state_, nullptr)->finish_start();
        reply_.send(answer);
        for (Reply& other : waiting) other.send(answer);
    }

  private:
    MountState* state_;
    Reply reply_;
};

std::vector<std::string> mount_arguments(const std::string& root, const std::filesystem::path& mount_point,
                                         const std::filesystem::path& cache, const RcEndpoint& rc) {
    std::vector<std::string> args = {root,
                                     mount_point.string(),
                                     "--vfs-cache-mode",
                                     "full",
                                     "--volname",
                                     "Zorv Files",
                                     "--cache-dir",
                                     platform::path_text(cache),
                                     "--dir-cache-time",
                                     "20s",
                                     "--attr-timeout",
                                     "1s",
                                     "--poll-interval",
                                     "0",
                                     "-v"};
    // The remote control lets the end of a mount wait for its uploads.
    for (std::string& arg : rc_arguments(rc)) args.push_back(std::move(arg));
    return args;
}

// Takes the data folder's mount lock. An rclone mount that holds it alone, left running by a program that was
// killed, is ended first: nobody reads its output or can unmount it, and a second mount beside it on the same
// file cache would clobber its queued uploads. What it had not sent yet stays in the file cache, marked, and
// the mount that follows sends it.
Result<ChildLock> take_mount_lock() {
    const std::filesystem::path path = app_data_dir() / kMountLockFile;
    for (bool orphan_ended = false;; orphan_ended = true) {
        auto taken = ChildLock::try_take(path);
        if (!taken) return fail("Kunne ikke starte mount: " + taken.error());
        if (auto* lock = std::get_if<ChildLock>(&*taken)) return std::move(*lock);
        const auto& holder = std::get<ChildLock::Holder>(*taken);
        if (!holder.orphan || orphan_ended) return fail(std::string(kMountedElsewhere));
        if (!holder.end_orphan(kOrphanGrace)) return fail(std::string(kOrphanStuck));
        // SIGTERM makes rclone unmount, but writing its last lines to a program that is gone ends it first:
        // its drive is left dead, whichever letter it had.
        for (char letter = 'A'; letter <= 'Z'; ++letter) lift_if_stale(platform::mount_point_for(letter));
    }
}

struct StartedMount {
    std::shared_ptr<MountWatch> watch;
    std::string drive;
};

// Starts rclone mount on a free letter, records its process and starts its watcher.
Result<StartedMount> start_mount(App& app, MountState& state, std::uint64_t mount_id) {
    if (!winfsp_present()) return fail(std::string(kNoDriver));
    auto root = require_remote(RemotePath::root());
    if (!root) return fail(root.error());
    // One mount per data folder, whichever process started it.
    auto held = take_mount_lock();
    if (!held) return fail(held.error());
    auto drive = pick_drive_letter(load_mount_prefs().drive);
    if (!drive) return fail(std::string(kNoLetter));

    const std::filesystem::path cache = app_data_subdir("vfs-cache");
    std::error_code ignored;
    // Absolute, so rclone can never read it as a flag.
    const std::filesystem::path mount_point =
        std::filesystem::absolute(platform::mount_point_for(drive->front()), ignored);
    // A free letter's folder may still hold a dead mount, left by an rclone that ended without unmounting (a
    // program killed, or a one-command zorv-invoke): nothing can be mounted there until it is lifted.
    lift_if_stale(mount_point);
    // rclone mounts only on a folder that exists.
    std::filesystem::create_directories(mount_point, ignored);

    auto rc = new_rc_endpoint();
    if (!rc) return fail("Kunne ikke starte mount: " + rc.error());
    auto command = rclone_command("mount", mount_arguments(*root, mount_point, cache, *rc));
    if (!command) return fail(command.error());
    for (auto& variable : rc_environment(*rc)) command->env.push_back(std::move(variable));
    // rclone holds the lock too, for as long as it runs, whatever becomes of this program.
    command->descriptors.push_back(held->descriptor());
    auto child = platform::spawn_child(*command);
    if (!child) return fail("Kunne ikke starte mount: " + child.error());
    held->name_child(child->handle.pid());
    state.store_child(MountProcess{mount_id, child->handle, *rc, mount_point, std::move(*held)});

    auto watch = std::make_shared<MountWatch>(mount_id, mount_point);
    app.runtime().spawn([&app, events = std::move(child->events), watch]() mutable {
        watch_mount_output(app, std::move(events), watch);
    });
    return StartedMount{std::move(watch), std::move(*drive)};
}

// One started mount waiting for its drive to answer, its tests spaced by a timer on the task runtime so that
// no thread sleeps meanwhile.
struct MountAttempt {
    MountAttempt(App& app, StartedMount started, bool reveal, StartClaim claim)
        : app(app),
          state(app.state<MountState>()),
          watch(std::move(started.watch)),
          drive(std::move(started.drive)),
          reveal(reveal),
          claim(std::move(claim)),
          timer(app.runtime().executor()) {}

    App& app;
    MountState& state;
    std::shared_ptr<MountWatch> watch;
    std::string drive;
    bool reveal;
    StartClaim claim;
    asio::steady_timer timer;
    int tests = 0;
};

void test_drive(const std::shared_ptr<MountAttempt>& attempt) {
    MountAttempt& a = *attempt;
    if (a.tests >= kDriveTests) {
        return stop_mount_silently(a.app, [attempt] { attempt->claim.finish(fail(std::string(kTimedOut))); });
    }
    ++a.tests;
    if (platform::mount_answers(a.watch->mount_point)) {
        a.state.record_drive(RecordedDrive{a.watch->mount_id, a.drive}, a.watch->exited);
        log_activity("monter", a.drive, "Explorer-disk", true);
        if (a.reveal) platform::reveal_in_file_manager(a.watch->mount_point);
        return a.claim.finish(Json(a.drive));
    }
    if (a.watch->exited) {
        std::string last_error;
        {
            std::lock_guard lock(a.watch->last_error_mutex);
            last_error = a.watch->last_error;
        }
        return a.claim.finish(fail(last_error.empty() ? std::string(kStoppedUnexpectedly) : last_error));
    }
    a.timer.expires_after(kTestInterval);
    a.timer.async_wait([attempt](const std::error_code&) { test_drive(attempt); });
}

}  // namespace

void mount_drive(App& app, bool reveal, Reply reply) {
    MountState& state = app.state<MountState>();
    if (auto drive = state.drive()) return reply.send(Json(*drive));

    const auto mount_id = state.claim_start(reply, [&app, reveal](Reply kept) {
        app.runtime().spawn([&app, reveal, reply = std::move(kept)]() mutable {
            mount_drive(app, reveal, std::move(reply));
        });
    });
    if (!mount_id) return;
    StartClaim claim(state, std::move(reply));
    try {
        // The mount that was starting may have recorded its drive between the look above and the claim.
        if (auto drive = state.drive()) return claim.finish(Json(*drive));

        auto started = start_mount(app, state, *mount_id);
        if (!started) return claim.finish(fail(started.error()));
        test_drive(std::make_shared<MountAttempt>(app, std::move(*started), reveal, std::move(claim)));
    } catch (const std::exception& error) {
        claim.finish(fail(std::string("internal error: ") + error.what()));
    }
}

std::optional<std::string> current_mount_drive(App& app) {
    return app.state<MountState>().drive();
}

void unmount_drive(App& app, Reply reply) {
    MountState& state = app.state<MountState>();
    auto [drive, mount] = state.take_for_ending();
    if (!mount) {
        state.finish_ending();
        return reply.send(Json(nullptr));
    }
    end_mount(
        app, std::move(*mount),
        [&state, drive = std::move(drive), reply = std::move(reply)](Result<std::int64_t> ended) mutable {
            // Files still queued when the drain's bound ran out are not lost (the next mount sends
            // them), but the unmount did not finish its work: its row says so.
            if (ended && drive) {
                if (*ended > 0)
                    log_activity("avmonter", drive->drive, files_waiting_detail(*ended), false);
                else
                    log_activity("avmonter", drive->drive, "", true);
            }
            state.finish_ending();
            reply.send(ended ? Result<Json>(nullptr) : fail("Kunne ikke avmontere: " + ended.error()));
        });
}

void stop_mount_silently(App& app, std::move_only_function<void()> done) {
    MountState& state = app.state<MountState>();
    auto mount = state.take_for_ending().child;
    // Counted in above, this ending is among those `done` waits for.
    if (done) state.after_endings(std::move(done));
    if (!mount) return state.finish_ending();
    end_mount(app, std::move(*mount), [&state](Result<std::int64_t>) { state.finish_ending(); });
}

void watch_mount_output(App& app, platform::ChildEvents events, std::shared_ptr<MountWatch> watch) {
    const ChildEnd end = pump_child_lines(events, [&](std::string line) {
        if (looks_like_error(line)) {
            std::lock_guard lock(watch->last_error_mutex);
            watch->last_error = line;
        }
        app.emit("mount-log", Json(std::move(line)));
    });
    if (!end.terminated) return;
    watch->exited = true;
    // Only this mount's own records: a later mount may already hold the slots. When nobody stopped it,
    // nobody else takes down what its end left behind.
    if (app.state<MountState>().clear_if_current(watch->mount_id)) lift_if_stale(watch->mount_point);
    app.emit("mount-done", Json(nullptr));
}

}  // namespace zorv
