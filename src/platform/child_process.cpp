#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/file_descriptor.hpp"

extern char** environ;

namespace zorv::platform {
namespace detail {

struct ChildShared {
    pid_t pid = -1;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<ChildEvent> events;
    int open_pipes = 2;
    // Set under the mutex just before the process is reaped, so a signal is never sent to a reused pid.
    bool exited = false;
    bool terminated_taken = false;
    bool consumer_gone = false;
};

}  // namespace detail

using detail::ChildShared;

namespace {

// The children started and not yet reaped. A pid leaves it under its lock before it is reaped, so a signal
// sent under that lock never reaches a process that reused the pid. Never destroyed: the detached waiter of a
// child that outlives main() still takes its pid out.
struct LiveChildren {
    std::mutex mutex;
    std::set<pid_t> pids;
};

LiveChildren& live_children() {
    static auto* const live = new LiveChildren;
    return *live;
}

std::string os_text(int error) {
    return std::system_category().message(error);
}

using Fd = FileDescriptor;

struct Pipe {
    Fd read;
    Fd write;
};

std::expected<Pipe, std::string> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected("could not create a pipe: " + os_text(errno));
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

void push_events(ChildShared& shared, std::deque<ChildEvent>& batch) {
    {
        std::lock_guard lock(shared.mutex);
        if (!shared.consumer_gone) {
            for (ChildEvent& event : batch) shared.events.push_back(std::move(event));
        }
    }
    batch.clear();
    shared.changed.notify_all();
}

// Splits one pipe into lines, each with its "\n"; a last piece without one is a line of its own.
void read_lines(std::shared_ptr<ChildShared> shared, int fd, ChildEvent::Kind kind) {
    std::string pending;
    std::deque<ChildEvent> batch;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            batch.push_back(
                {ChildEvent::Kind::Error,
                 std::string(kind == ChildEvent::Kind::Stdout ? "reading standard output failed: "
                                                              : "reading standard error failed: ") +
                     os_text(errno),
                 std::nullopt});
            break;
        }
        if (n == 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            batch.push_back({kind, pending.substr(start, end + 1 - start), std::nullopt});
        }
        pending.erase(0, start);
        if (!batch.empty()) push_events(*shared, batch);
    }
    if (!pending.empty()) batch.push_back({kind, std::move(pending), std::nullopt});
    push_events(*shared, batch);
    ::close(fd);
    {
        std::lock_guard lock(shared->mutex);
        --shared->open_pipes;
    }
    shared->changed.notify_all();
}

// Feeds standard input and closes it. A child that exits without reading must not take this process down
// with SIGPIPE, so the signal is blocked on this thread and a pending one is consumed.
void write_input(int fd, std::string input) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(fd, input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == EPIPE) {
                const timespec no_wait{0, 0};
                sigtimedwait(&pipe_signal, nullptr, &no_wait);
            }
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void wait_for_exit(std::shared_ptr<ChildShared> shared) {
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(shared->pid), &info, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    const int wait_error = rc < 0 ? errno : 0;

    std::optional<int> exit_code;
    if (rc == 0 && info.si_code == CLD_EXITED) exit_code = info.si_status;
    {
        std::lock_guard lock(shared->mutex);
        if (rc == 0) {
            std::lock_guard live(live_children().mutex);
            live_children().pids.erase(shared->pid);
            int status = 0;
            while (::waitpid(shared->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        shared->exited = true;
    }
    shared->changed.notify_all();

    std::unique_lock lock(shared->mutex);
    if (wait_error != 0 && !shared->consumer_gone) {
        shared->events.push_back({ChildEvent::Kind::Error,
                                  "waiting for the process failed: " + os_text(wait_error), std::nullopt});
    }
    shared->changed.wait(lock, [&] { return shared->open_pipes == 0; });
    if (!shared->consumer_gone) shared->events.push_back({ChildEvent::Kind::Terminated, {}, exit_code});
    lock.unlock();
    shared->changed.notify_all();
}

// This process's environment with the ChildSpec's changes applied; the strings stay alive in `storage`.
std::vector<char*> child_environment(const ChildSpec& spec, std::vector<std::string>& storage) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : spec.env) replaced = replaced || key == name;
        if (!replaced) storage.emplace_back(text);
    }
    for (const auto& [key, value] : spec.env) {
        if (value) storage.push_back(key + "=" + *value);
    }
    std::vector<char*> pointers;
    pointers.reserve(storage.size() + 1);
    for (std::string& entry : storage) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// This is where the texts for a child become C strings, which end at their first NUL: passed on, "Sync\0x"
// would reach the child as "Sync", a text that no check before it ever saw. Such a spec is refused whole.
std::optional<std::string> nul_in(const ChildSpec& spec) {
    if (holds_nul(spec.program.native())) return "the program's path holds a NUL character";
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        if (holds_nul(spec.args[i]))
            return "argument " + std::to_string(i + 1) +
                   " holds a NUL character, which a program cannot receive";
    }
    for (const auto& [name, value] : spec.env) {
        if (holds_nul(name)) return "the name of an environment variable holds a NUL character";
        if (value && holds_nul(*value))
            return "the environment variable " + name +
                   " holds a NUL character, which a program cannot receive";
    }
    return std::nullopt;
}

class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

ChildEvents& ChildEvents::operator=(ChildEvents&& other) noexcept {
    release();
    shared_ = std::move(other.shared_);
    return *this;
}

void ChildEvents::release() noexcept {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->consumer_gone = true;
    shared_->events.clear();
}

namespace {

std::optional<ChildEvent> take_event(ChildShared& shared) {
    if (shared.events.empty()) return std::nullopt;
    ChildEvent event = std::move(shared.events.front());
    shared.events.pop_front();
    if (event.kind == ChildEvent::Kind::Terminated) shared.terminated_taken = true;
    return event;
}

}  // namespace

std::optional<ChildEvent> ChildEvents::next() {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return !shared_->events.empty() || shared_->terminated_taken; });
    return take_event(*shared_);
}

std::optional<ChildEvent> ChildEvents::next_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, timeout,
                              [&] { return !shared_->events.empty() || shared_->terminated_taken; });
    return take_event(*shared_);
}

bool ChildEvents::finished() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->terminated_taken;
}

pid_t ChildHandle::pid() const {
    return shared_->pid;
}

bool ChildHandle::exited() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->exited;
}

std::expected<void, std::string> ChildHandle::kill(std::chrono::milliseconds grace) const {
    std::unique_lock lock(shared_->mutex);
    const auto ended = [&] { return shared_->exited; };
    if (ended()) return {};
    if (::kill(shared_->pid, SIGTERM) != 0 && errno != ESRCH) {
        return std::unexpected("could not signal the process: " + os_text(errno));
    }
    if (shared_->changed.wait_for(lock, grace, ended)) return {};
    ::kill(shared_->pid, SIGKILL);
    if (shared_->changed.wait_for(lock, std::chrono::seconds(5), ended)) return {};
    return std::unexpected("the process did not end after SIGKILL");
}

namespace {

// A started process with this end of its three pipes.
struct Started {
    pid_t pid;
    Fd input;
    Fd output;
    Fd errors;
};

std::expected<Started, std::string> start_process(const ChildSpec& spec) {
    if (auto refused = nul_in(spec)) {
        const std::string program = holds_nul(spec.program.native()) ? "the program" : spec.program.string();
        return std::unexpected("could not start " + program + ": " + *refused);
    }
    auto input = make_pipe();
    if (!input) return std::unexpected(input.error());
    auto output = make_pipe();
    if (!output) return std::unexpected(output.error());
    auto errors = make_pipe();
    if (!errors) return std::unexpected(errors.error());

    std::string program = spec.program.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> args = spec.args;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    std::vector<char*> envp = child_environment(spec, env_storage);

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, input->read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, output->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errors->write.get(), STDERR_FILENO);
    // The descriptors handed on go through copies above every number they take in the child, so that none is
    // overwritten before its own turn.
    const int first_free = STDERR_FILENO + 1 + static_cast<int>(spec.descriptors.size());
    std::vector<Fd> handed_on;
    for (const int fd : spec.descriptors) {
        handed_on.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, first_free));
        if (handed_on.back().get() < 0)
            return std::unexpected("could not hand a descriptor to " + program + ": " + os_text(errno));
    }
    for (std::size_t i = 0; i < handed_on.size(); ++i) {
        posix_spawn_file_actions_adddup2(&setup.actions, handed_on[i].get(),
                                         STDERR_FILENO + 1 + static_cast<int>(i));
    }
    // Nothing else of this process reaches the child: a pipe end of another child held open by this one
    // would keep that child's stream from ever ending.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_free);
    // The child starts with every signal unblocked and at its default, whatever this thread has set.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    sigdelset(&all_signals, SIGKILL);
    sigdelset(&all_signals, SIGSTOP);
    posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (rc != 0) return std::unexpected("could not start " + program + ": " + os_text(rc));
    {
        std::lock_guard live(live_children().mutex);
        live_children().pids.insert(pid);
    }
    return Started{pid, std::move(input->write), std::move(output->read), std::move(errors->read)};
}

// Blocks SIGPIPE on this thread while it lasts, so that writing to a child that has stopped reading fails
// with EPIPE instead of ending this process; a SIGPIPE raised meanwhile is taken before the mask goes back.
class NoPipeSignal {
  public:
    NoPipeSignal() {
        sigemptyset(&pipe_signal_);
        sigaddset(&pipe_signal_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal_, &saved_);
    }
    NoPipeSignal(const NoPipeSignal&) = delete;
    NoPipeSignal& operator=(const NoPipeSignal&) = delete;
    ~NoPipeSignal() {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

  private:
    sigset_t pipe_signal_;
    sigset_t saved_;
};

// Reads what the pipe holds into the room at the end of `sink` (which grows geometrically when the room is
// small). False at the end of the pipe or on a read error.
bool read_some(int fd, std::string& sink) {
    const std::size_t had = sink.size();
    std::size_t room = sink.capacity() - had;
    if (room < 16384) room = std::max<std::size_t>(65536, had / 2);
    ssize_t n = 0;
    sink.resize_and_overwrite(had + room, [&](char* data, std::size_t) {
        do {
            n = ::read(fd, data + had, room);
        } while (n < 0 && errno == EINTR);
        return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    return n > 0;
}

}  // namespace

std::expected<SpawnedChild, std::string> spawn_child(const ChildSpec& spec) {
    auto started = start_process(spec);
    if (!started) return std::unexpected(started.error());

    auto shared = std::make_shared<ChildShared>();
    shared->pid = started->pid;
    if (spec.input.empty()) {
        started->input.reset();
    } else {
        std::thread(write_input, started->input.release(), spec.input).detach();
    }
    std::thread(read_lines, shared, started->output.release(), ChildEvent::Kind::Stdout).detach();
    std::thread(read_lines, shared, started->errors.release(), ChildEvent::Kind::Stderr).detach();
    std::thread(wait_for_exit, shared).detach();
    return SpawnedChild{ChildEvents(shared), ChildHandle(shared)};
}

void signal_all_children(int signal) {
    std::lock_guard live(live_children().mutex);
    for (const pid_t pid : live_children().pids) ::kill(pid, signal);
}

std::expected<ChildOutput, std::string> run_child(const ChildSpec& spec) {
    // Nothing here needs the line events: this thread feeds the input and reads both pipes whole, each into
    // one buffer, and then reaps the process. No thread is started and nothing is copied twice.
    auto started = start_process(spec);
    if (!started) return std::unexpected(started.error());
    // The child's output arrives in fewer, larger pieces through a larger pipe (the system may refuse).
    ::fcntl(started->output.get(), F_SETPIPE_SZ, 1 << 20);

    ChildOutput output;
    std::string_view input = spec.input;
    std::optional<NoPipeSignal> no_pipe_signal;
    if (input.empty()) {
        started->input.reset();
    } else {
        no_pipe_signal.emplace();
        ::fcntl(started->input.get(), F_SETFL, O_NONBLOCK);
    }
    while (started->output.get() >= 0 || started->errors.get() >= 0) {
        pollfd fds[3] = {{started->output.get(), POLLIN, 0},
                         {started->errors.get(), POLLIN, 0},
                         {started->input.get(), POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;  // cannot happen with valid descriptors; the reaping below still ends the child's record
        }
        if (fds[0].revents != 0 && !read_some(fds[0].fd, output.stdout_bytes)) started->output.reset();
        if (fds[1].revents != 0 && !read_some(fds[1].fd, output.stderr_bytes)) started->errors.reset();
        if (fds[2].revents != 0) {
            const ssize_t n = ::write(fds[2].fd, input.data(), input.size());
            if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
            if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) started->input.reset();
        }
    }
    started->input.reset();

    // As wait_for_exit does: the child leaves the live list under its lock before it is reaped.
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(started->pid), &info, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        if (info.si_code == CLD_EXITED) output.exit_code = info.si_status;
        std::lock_guard live(live_children().mutex);
        live_children().pids.erase(started->pid);
        while (::waitpid(started->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (std::string* sink : {&output.stdout_bytes, &output.stderr_bytes}) {
        if (!sink->empty() && !sink->ends_with('\n')) *sink += '\n';
    }
    return output;
}

}  // namespace zorv::platform
