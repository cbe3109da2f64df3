#include "storage/mount.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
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
// How long the end of a mount waits, once rclone has ended, for its watcher to read the last of its output.
// The pipes close as rclone ends, so this is a bound for a watcher that cannot go on, not a delay.
constexpr auto kLastLinesLimit = 10s;

// Takes down a FUSE mount whose rclone is gone: the kernel keeps it, every access answering "not connected",
// and nothing can be mounted on its folder until it is lifted.
void lift_if_stale(const std::filesystem::path& mount_point) {
    if (!platform::mount_is_stale(mount_point)) return;
    if (auto helper = fuse_helper()) {
        (void)platform::run_child(
            {.program = *helper, .args = {"-u", "-z", mount_point.string()}, .env = {}, .input = {}});
    }
}

// What ending a mount came to, or why it could not be ended.
struct EndedMount {
    // Files rclone still had waiting for upload when it was ended (they stay in the file cache, and the next
    // mount sends them).
    std::int64_t waiting = 0;
    // What rclone reported failing while the mount ran, in the history's words (MountFailures::detail).
    std::string failures;
};
using Ended = std::move_only_function<void(Result<EndedMount>)>;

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
    if (!killed) return e.ended(fail(killed.error()));
    EndedMount ended{.waiting = e.waiting, .failures = {}};
    // rclone's last lines may still be on their way to the watcher: what failed just before the end counts.
    if (e.mount.watch) {
        (void)e.mount.watch->wait_watched(kLastLinesLimit);
        ended.failures = e.mount.watch->failures.detail();
    }
    e.ended(std::move(ended));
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

// The answer of an unmount after which rclone's failures are named: the drive is gone all the same.
std::string unmounted_with_failures(const std::optional<RecordedDrive>& drive, const std::string& detail) {
    return "Koblet fra" + (drive ? " " + drive->drive : std::string()) +
           ", men rclone meldte feil: " + detail + ".";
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
    auto watch = std::make_shared<MountWatch>(mount_id, mount_point);
    state.store_child(MountProcess{mount_id, child->handle, *rc, mount_point, watch, std::move(*held)});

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

// How many names of each kind the history names; the rest are counted.
constexpr std::size_t kNamesShown = 10;
// How many cut-off uploads are followed by name; a session with more only counts the rest.
constexpr std::size_t kCutOffKept = 1000;

// rclone's line without its date and time ("2024/01/31 12:00:00 "), when it has them.
std::string_view without_timestamp(std::string_view line) {
    constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
    if (line.size() < kShape.size()) return line;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return line;
    }
    return line.substr(kShape.size());
}

// The name in front of `marker` in rclone's "NAME: words" message, when the marker is there and something
// stands before it. rclone prints names as they are, so a name may hold ": " itself: the marker is looked for
// from the end when it closes the message, and from the start when rclone's own error text (which may say
// anything) follows it.
std::optional<std::string_view> name_before(std::string_view message, std::string_view marker, bool closes) {
    if (closes && !message.ends_with(marker)) return std::nullopt;
    const std::size_t at = closes ? message.size() - marker.size() : message.find(marker);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    return message.substr(0, at);
}

// The name in front of a marker that is followed by a number or a quoted name, found from the end.
std::optional<std::string_view> name_before_last(std::string_view message, std::string_view marker) {
    const std::size_t at = message.rfind(marker);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    return message.substr(0, at);
}

std::string names_text(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kNamesShown) text += " og " + std::to_string(names.size() - kNamesShown) + " til";
    return text;
}

}  // namespace

void MountFailures::note(std::string_view line) {
    constexpr std::string_view kInfo = "INFO  : ";
    constexpr std::string_view kError = "ERROR : ";
    constexpr std::string_view kRenameError = ": Dir.Rename error: ";
    constexpr std::string_view kIoError = "IO error: ";
    const std::string_view message = without_timestamp(line);
    std::lock_guard lock(mutex_);
    if (message.starts_with(kInfo)) {
        const std::string_view info = message.substr(kInfo.size());
        if (auto name = name_before(info, ": vfs cache: upload canceled", true)) {
            cut_off(*name);
        } else if (auto sent = name_before_last(info, ": vfs cache: upload succeeded try #")) {
            became(*sent, Fate::Sent);
        } else if (auto deleted =
                       name_before(info, ": vfs cache: removed cache file as file deleted", true)) {
            became(*deleted, Fate::Deleted);
        } else if (auto renamed = name_before_last(info, ": vfs cache: renamed in cache to \"")) {
            became(*renamed, Fate::Renamed);
        }
    } else if (message.starts_with(kError)) {
        const std::string_view error = message.substr(kError.size());
        if (auto name = name_before(error, ": vfs cache: failed to upload try #", false)) {
            cut_off(*name);
        } else if (auto renamed = name_before(error, kRenameError, false)) {
            if (std::ranges::find(failed_renames_, *renamed) == failed_renames_.end())
                failed_renames_.emplace_back(*renamed);
            last_rename_error_ = error.substr(renamed->size() + kRenameError.size());
        } else if (error.starts_with(kIoError)) {
            if (!last_rename_error_.empty() && error.substr(kIoError.size()) == last_rename_error_) {
                last_rename_error_.clear();
            } else {
                ++other_failures_;
            }
        }
    }
}

void MountFailures::cut_off(std::string_view name) {
    const auto found = cut_off_index_.find(std::string(name));
    if (found != cut_off_index_.end()) {
        cut_off_[found->second].fate = Fate::Waiting;
    } else if (cut_off_.size() < kCutOffKept) {
        cut_off_index_.emplace(std::string(name), cut_off_.size());
        cut_off_.push_back({std::string(name), Fate::Waiting});
    } else {
        ++cut_off_untracked_;
    }
}

void MountFailures::became(std::string_view name, Fate fate) {
    const auto found = cut_off_index_.find(std::string(name));
    if (found != cut_off_index_.end()) cut_off_[found->second].fate = fate;
}

std::string MountFailures::detail() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> sent;
    std::vector<std::string> left;
    for (const CutOff& file : cut_off_) {
        // One still waiting is in the write-back queue, which the unmount counts, and stays in the file
        // cache.
        if (file.fate == Fate::Sent) sent.push_back(file.name);
        if (file.fate == Fate::Deleted) left.push_back(file.name + " (slettet)");
        if (file.fate == Fate::Renamed) left.push_back(file.name + " (nytt navn)");
    }
    std::vector<std::string> parts;
    if (!sent.empty()) parts.push_back("opplasting avbrutt og sendt på nytt: " + names_text(sent));
    if (!left.empty())
        parts.push_back("avbrutt opplasting kan ligge igjen på lagringen: " + names_text(left));
    if (cut_off_untracked_ > 0)
        parts.push_back(std::to_string(cut_off_untracked_) + " opplastinger til ble avbrutt");
    if (!failed_renames_.empty())
        parts.push_back("nytt navn nådde ikke lagringen: " + names_text(failed_renames_));
    if (other_failures_ > 0) {
        parts.push_back(std::to_string(other_failures_) +
                        (other_failures_ == 1 ? " annen handling" : " andre handlinger") +
                        " i disken feilet");
    }
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

void MountWatch::finish_watching() {
    {
        std::lock_guard lock(watched_mutex_);
        watched_ = true;
    }
    watched_changed_.notify_all();
}

bool MountWatch::wait_watched(std::chrono::milliseconds limit) {
    std::unique_lock lock(watched_mutex_);
    return watched_changed_.wait_for(lock, limit, [this] { return watched_; });
}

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
    end_mount(app, std::move(*mount),
              [&state, drive = std::move(drive), reply = std::move(reply)](Result<EndedMount> ended) mutable {
                  if (!ended) {
                      state.finish_ending();
                      return reply.send(fail("Kunne ikke avmontere: " + ended.error()));
                  }
                  // Files still queued when the drain's bound ran out are not lost (the next mount sends
                  // them), but the unmount did not finish its work: its row says so. What rclone reported
                  // failing may be lost, or left on the storage where it should not be: the answer says so
                  // too.
                  std::string detail = ended->waiting > 0 ? files_waiting_detail(ended->waiting) : "";
                  if (!ended->failures.empty()) detail += (detail.empty() ? "" : "; ") + ended->failures;
                  if (drive) log_activity("avmonter", drive->drive, detail, detail.empty());
                  state.finish_ending();
                  if (ended->failures.empty()) return reply.send(Json(nullptr));
                  reply.send(fail(unmounted_with_failures(drive, detail)));
              });
}

void stop_mount_silently(App& app, std::move_only_function<void()> done) {
    MountState& state = app.state<MountState>();
    auto mount = state.take_for_ending().child;
    // Counted in above, this ending is among those `done` waits for.
    if (done) state.after_endings(std::move(done));
    if (!mount) return state.finish_ending();
    end_mount(app, std::move(*mount), [&state](Result<EndedMount>) { state.finish_ending(); });
}

void watch_mount_output(App& app, platform::ChildEvents events, std::shared_ptr<MountWatch> watch) {
    // However the reading ends, the end of the mount stops waiting for it.
    const struct Finish {
        MountWatch& watch;
        ~Finish() { watch.finish_watching(); }
    } finish{*watch};
    const ChildEnd end = pump_child_lines(events, [&](std::string line) {
        if (looks_like_error(line)) {
            std::lock_guard lock(watch->last_error_mutex);
            watch->last_error = line;
        }
        watch->failures.note(line);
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
