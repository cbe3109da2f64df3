// zorv-invoke: runs page commands through the same dispatcher the windows use, without windows.
//
//   zorv-invoke COMMAND [ARGS_JSON]
//
// The answer goes to standard output as compact JSON (exit 0); a failure or a rejected argument as its text
// (exit 1); an unknown command as the not-found text (exit 2). Every event emitted meanwhile is one line on
// standard error: "event NAME PAYLOAD_JSON".
//
// What it prints never holds a control sequence for the terminal (terminal_text.hpp): a failure text shows
// its control characters as escapes, and the JSON has DEL, the C1 controls, U+2028 and U+2029 escaped too.
//
//   zorv-invoke --stdin
//
// Runs one command per line of standard input ("COMMAND [ARGS_JSON]"), one after the other, in one
// application, so that what a command leaves running (a drive mount) is there for the next. Each answer is
// one line on standard output: the status above, a space, then the answer as compact JSON for status 0 and
// the failure text as a JSON string otherwise. At the end of the input the mount is stopped, as the tray's
// quit does, and the program exits 0.
//
//   zorv-invoke --help | --version
//
// Prints how it is used, or its version, and exits 0.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "command_line.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/version.hpp"
#include "platform/child_process.hpp"
#include "storage/mount.hpp"
#include "terminal_text.hpp"

namespace {

constexpr int kUsage = 64;
constexpr int kSoftwareFailure = 70;

constexpr std::string_view kSynopsis =
    "usage: zorv-invoke COMMAND [ARGS_JSON]\n"
    "       zorv-invoke --stdin\n"
    "       zorv-invoke --help | --version\n";

constexpr std::string_view kHelp =
    "\n"
    "Runs one command of the Zorv Files pages through the program's own dispatcher, with this process's\n"
    "environment (data folder, keyring, mount base) as the program would see it. ARGS_JSON is a JSON object\n"
    "(default {}).\n"
    "\n"
    "  success                        the answer as compact JSON on standard output, exit 0\n"
    "  the command's failure          its text on standard output, exit 1\n"
    "  unknown command                the not-found text on standard output, exit 2\n"
    "  ARGS_JSON not a JSON object    a usage message on standard error, exit 64\n"
    "\n"
    "Every event the command emits is one line on standard error: event NAME PAYLOAD_JSON.\n"
    "Control characters are never printed as they are: a failure text shows them as \\x1b or \\u009b, and\n"
    "the JSON escapes them (and U+2028, U+2029) as \\u001b, \\u009b, \\u2028.\n"
    "\n"
    "--stdin runs one command per line of standard input (COMMAND [ARGS_JSON]) in one application, so\n"
    "that a drive mounted by one line is there for the next, and answers each with one line: the status,\n"
    "a space, and the answer as JSON (status 0) or the failure text as a JSON string. At the end of the\n"
    "input the drive, if any, is unmounted as the tray's \"Avslutt\" does it.\n";

class StderrEmitter final : public zorv::Emitter {
  public:
    void emit(std::string_view event, const zorv::Json& payload) override {
        const std::string line = "event " + std::string(event) + " " +
                                 zorv::invoke::terminal_json(zorv::to_json_text(payload)) + "\n";
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

  private:
    std::mutex mutex_;
};

// One command's outcome: the exit status of the one-command form, and the answer's JSON text (status 0) or
// the failure text, as the command gave them.
struct Outcome {
    int status;
    std::string text;
};

// Runs one command and waits for its answer (a task command's too).
Outcome invoke(zorv::Dispatcher& dispatcher, const std::string& command, const zorv::Json& payload) {
    std::promise<zorv::Result<zorv::Json>> answered;
    auto answer = answered.get_future();
    zorv::Reply reply(
        [&answered](zorv::Result<zorv::Json> result) { answered.set_value(std::move(result)); });
    if (!dispatcher.dispatch(command, payload, reply)) return {2, zorv::not_found_text(command)};
    const auto result = answer.get();
    if (result) return {0, zorv::to_json_text(*result)};
    return {1, result.error()};
}

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void finish(const std::string& line, int status) {
    print_line(line);
    std::fflush(stderr);
    // Tasks the command left running (a drive mount's watcher, say) end with the process.
    _exit(status);
}

// Ended by SIGINT, SIGTERM or SIGHUP, the program ends its children first (an rclone would otherwise run on
// to its end, or keep a drive mounted, with nobody reading it) and then exits as the signal would have. The
// signals are blocked in every thread and taken by one thread of their own.
void end_children_with_this_process() {
    static sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        zorv::platform::signal_all_children(SIGTERM);
        std::fflush(stderr);
        _exit(128 + signal);
    }).detach();
}

[[noreturn]] void serve_lines(zorv::App& app, zorv::Dispatcher& dispatcher) {
    for (std::string line; std::getline(std::cin, line);) {
        const auto read = zorv::invoke::read_command_line(line);
        Outcome outcome{kUsage, read ? std::string() : read.error()};
        if (read) {
            if (!read->has_value()) continue;  // a blank line
            outcome = invoke(dispatcher, (*read)->command, (*read)->payload);
        }
        const std::string json =
            outcome.status == 0 ? outcome.text : zorv::to_json_text(zorv::Json(outcome.text));
        print_line(std::to_string(outcome.status) + " " + zorv::invoke::terminal_json(json));
    }
    zorv::stop_mount_silently(app);
    // The mount's watcher sends its last events before the process goes.
    app.runtime().wait_idle();
    std::fflush(stderr);
    _exit(0);
}

int run(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "--help") {
        std::cout << kSynopsis << kHelp;
        return 0;
    }
    if (argc == 2 && first == "--version") {
        std::cout << "zorv-invoke " << zorv::app_version() << "\n";
        return 0;
    }
    const bool lines = argc == 2 && first == "--stdin";
    if (argc < 2 || argc > 3) {
        std::cerr << kSynopsis;
        return kUsage;
    }
    zorv::Json payload = zorv::Json::object();
    if (!lines && argc == 3) {
        auto parsed = zorv::invoke::payload_of(argv[2]);
        if (!parsed) {
            std::cerr << zorv::invoke::terminal_text(parsed.error()) << "\n";
            return kUsage;
        }
        payload = std::move(*parsed);
    }

    end_children_with_this_process();
    StderrEmitter emitter;
    zorv::TaskRuntime runtime;
    zorv::App app(emitter, runtime);
    zorv::manage_app_state(app);
    zorv::Dispatcher dispatcher(zorv::app_commands(), app);

    if (lines) serve_lines(app, dispatcher);
    const Outcome outcome = invoke(dispatcher, argv[1], payload);
    finish(outcome.status == 0 ? zorv::invoke::terminal_json(outcome.text)
                               : zorv::invoke::terminal_text(outcome.text),
           outcome.status);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        // What no command answers for (threads that cannot start, memory that runs out) ends the program with
        // its reason instead of an abort.
        std::cerr << "zorv-invoke: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "zorv-invoke: an unknown failure\n";
    }
    return kSoftwareFailure;
}
