/*
 * Runs zorv-invoke --stdin through the keyring script and a shell that redirects a FIFO onto the
 * program's input, then drives it line by line. send writes commands into the FIFO, ask takes the
 * next stdout chunk as the answer, and crash SIGKILLs the pid the program prints first. The
 * members are built in declaration order, so the FIFO exists and is open before the child starts.
 * The destructor closes the FIFO and waits up to 60 s for the child to end, then kills the handle.
 */
#include "support/invoke_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/child_lines.hpp"
#include "support/scratch.hpp"

namespace zorv::test {
namespace {

// In the sh -c script, $0 takes ZORV_TEST_SIGNED_IN and "$@" takes the invoke program and --stdin,
// so exec replaces the shell with the signed-in wrapper running the invoke command.
platform::SpawnedChild start(const std::string& box_remote, const std::filesystem::path& fifo) {
    // The FIFO becomes the program's standard input through the shell, which then becomes the program.
    auto child = platform::spawn_child(
        {.program = ZORV_SOURCE_DIR "/scripts/with-keyring",
         .args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <\"$ZORV_TEST_INPUT\"", ZORV_TEST_SIGNED_IN,
                  ZORV_TEST_INVOKE, "--stdin"},
         .env = {{"ZORV_TEST_BOX_REMOTE", box_remote}, {"ZORV_TEST_INPUT", fifo.string()}},
         .input = {}});
    if (!child) throw std::runtime_error("zorv-invoke --stdin: " + child.error());
    return std::move(*child);
}

int open_fifo(const std::filesystem::path& fifo) {
    // mkfifo fails with EEXIST if a FIFO is left over from an earlier session, so each scratch
    // folder serves one session.
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + fifo.string() + ": " + std::strerror(errno));
    // Read and write: the open neither waits for a reader nor ends the program's input while this end lives.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + fifo.string() + ": " + std::strerror(errno));
    return fd;
}

}  // namespace

InvokeSession::InvokeSession(const std::string& box_remote, const std::filesystem::path& scratch)
    : fifo_(scratch / "invoke-input"), input_(open_fifo(fifo_)), child_(start(box_remote, fifo_)) {
    // The program's first output must be its pid alone on a line; group 1 holds those digits,
    // which crash() later uses.
    pid_ = std::stoi(await_line(child_.events, std::regex(R"(^(\d+)\n)"), std::chrono::seconds(60),
                                "zorv-invoke --stdin")[1]);
}

InvokeSession::~InvokeSession() {
    if (input_ >= 0) ::close(input_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Events are drained and thrown away while waiting; after 60 s the handle is killed whether or
    // not the child has ended.
    while (!child_.events.finished() && std::chrono::steady_clock::now() < deadline)
        child_.events.next_for(std::chrono::milliseconds(200));
    (void)child_.handle.kill();
}

void InvokeSession::send(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    // A partial write throws just as a failed one does.
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("writing to zorv-invoke --stdin: " + std::string(std::strerror(errno)));
}

std::string InvokeSession::ask(std::string_view line, std::chrono::seconds limit) {
    send(line);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!child_.events.finished()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto event = child_.events.next_for(left);
        if (!event) continue;
        // The first stdout event is the answer. Stderr events before it pile up in errors_, which
        // persists across calls, so a later "(no answer)" text includes earlier stderr as well.
        if (event->kind == platform::ChildEvent::Kind::Stdout) {
            std::string answer = event->data;
            // Only one trailing newline is dropped; an event holding several lines is returned
            // whole.
            if (answer.ends_with('\n')) answer.pop_back();
            return answer;
        }
        errors_ += event->data;
    }
    return "(no answer) " + errors_;
}

void InvokeSession::crash() {
    if (::kill(pid_, SIGKILL) != 0)
        throw std::runtime_error("kill zorv-invoke: " + std::string(std::strerror(errno)));
    // Polls every 50 ms, so 600 polls make the 30 s limit.
    for (int waited = 0; process_running(pid_); ++waited) {
        if (waited == 600) throw std::runtime_error("zorv-invoke outlived SIGKILL for 30 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool process_running(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(proc / "stat");
    const auto end_of_name = stat.rfind(')');
    // The state letter follows the ')' that closes the command name, plus a space; searching from
    // the last ')' handles names that contain parentheses. A stat too short to hold a state counts
    // as not running.
    if (end_of_name == std::string::npos || end_of_name + 2 >= stat.size()) return false;
    if (stat[end_of_name + 2] != 'Z') return true;
    // A main thread that has ended shows as ended while the process's other threads are still on their way
    // out, holding its descriptors.
    std::error_code ignored;
    const auto threads = std::distance(std::filesystem::directory_iterator(proc / "task", ignored),
                                       std::filesystem::directory_iterator());
    // A zombie with more than one entry under task still counts as running. An unreadable task
    // folder yields an end iterator, so zero threads and false.
    return threads > 1;
}

}  // namespace zorv::test
