#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Child programs: started with posix_spawn, their standard input, output and error as pipes. A reader thread
// per output pipe and a waiter thread turn the child into an ordered stream of events; a handle ends it.
namespace zorv::platform {

// What to start.
struct ChildSpec {
    // The program file itself (no search path).
    std::filesystem::path program;
    // The arguments after the program's name, each one argument, passed unchanged.
    std::vector<std::string> args;
    // Changes to this process's environment for the child: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Written to the child's standard input, which is closed afterwards (at once when empty).
    std::string input;
    // Open files of this process that the child gets too, as its descriptors 3, 4, … in this order. No other
    // descriptor of this process reaches it.
    std::vector<int> descriptors{};
};

struct ChildEvent {
    enum class Kind {
        Stdout,      // one line of standard output
        Stderr,      // one line of standard error
        Error,       // reading a pipe or waiting for the process failed; `data` says why
        Terminated,  // the process has ended and both pipes are closed; always the last event
    };
    Kind kind;
    // A line with its line end ("\n"; only the last line of a pipe may lack it), or the error text.
    std::string data;
    // Terminated only: the exit code, or none when the process was ended by a signal.
    std::optional<int> exit_code;
};

namespace detail {
struct ChildShared;
}

// The events of one child, in the order they arrived. Single consumer. Dropping the stream does not touch
// the process; its later output is read and dropped.
class ChildEvents {
  public:
    explicit ChildEvents(std::shared_ptr<detail::ChildShared> shared) : shared_(std::move(shared)) {}
    ChildEvents(ChildEvents&&) noexcept = default;
    ChildEvents& operator=(ChildEvents&& other) noexcept;
    ~ChildEvents() { release(); }

    // The next event, waiting as long as it takes; none after the Terminated event (the end of the stream).
    std::optional<ChildEvent> next();
    // Like next(), but gives none when nothing arrived within `timeout`; finished() tells the two apart.
    std::optional<ChildEvent> next_for(std::chrono::milliseconds timeout);
    // True once the Terminated event has been taken.
    bool finished() const;

  private:
    void release() noexcept;

    std::shared_ptr<detail::ChildShared> shared_;
};

// The means to end a child. Copies end the same process; dropping every copy leaves it running.
class ChildHandle {
  public:
    explicit ChildHandle(std::shared_ptr<detail::ChildShared> shared) : shared_(std::move(shared)) {}

    pid_t pid() const;
    // True once the process has ended (its event stream may still be delivering its last lines).
    bool exited() const;

    // Ends the process: SIGTERM, then SIGKILL when it has not ended within `grace`. Succeeds once the
    // process has ended, also when it had ended before; fails only when it outlives SIGKILL for seconds
    // (a process stuck in the kernel).
    std::expected<void, std::string> kill(std::chrono::milliseconds grace = std::chrono::seconds(5)) const;

  private:
    std::shared_ptr<detail::ChildShared> shared_;
};

struct SpawnedChild {
    ChildEvents events;
    ChildHandle handle;
};

// Starts the program. The failure is the start error (a missing program file among them). A program path,
// argument or environment text that holds a NUL character is refused before anything starts: no program
// could receive it whole.
std::expected<SpawnedChild, std::string> spawn_child(const ChildSpec& spec);

// Sends `signal` to every child this process started that has not been reaped yet. For a front end that is
// itself ended by a signal: its children end with it instead of running on unwatched.
void signal_all_children(int signal);

// What a child that ran to its end left behind.
struct ChildOutput {
    std::optional<int> exit_code;  // none when a signal ended it
    std::string stdout_bytes;      // every line, each followed by one "\n"
    std::string stderr_bytes;
};

// Starts the program and waits for its end. Read errors are dropped; the failure is the start error.
std::expected<ChildOutput, std::string> run_child(const ChildSpec& spec);

}  // namespace zorv::platform
