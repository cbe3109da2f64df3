#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"

namespace zorv::test {

// A `zorv-invoke --stdin` of its own, signed in to the storage remote given, in a keyring of its own
// (scripts/with-keyring): a second program on the same data folder (this process's environment, APPDATA and
// the drive folders among it), which a test can kill at any point. Its input is a FIFO in `scratch`.
class InvokeSession {
  public:
    InvokeSession(const std::string& box_remote, const std::filesystem::path& scratch);
    // Closes its input (it then ends as at the end of its input) and waits for its end.
    ~InvokeSession();
    InvokeSession(const InvokeSession&) = delete;
    InvokeSession& operator=(const InvokeSession&) = delete;

    // Sends one command line, as "COMMAND ARGS_JSON".
    void send(std::string_view line);
    // Sends one command line and gives its answer line ("0 \"L:\""), or "(no answer)" with what the program
    // printed on its standard error when none came within `limit`.
    std::string ask(std::string_view line, std::chrono::seconds limit = std::chrono::seconds(60));
    // Kills it with SIGKILL, as a crash would end it, and waits until it has ended: its descriptors are
    // closed then, what it started runs on without it.
    void crash();

  private:
    std::filesystem::path fifo_;
    int input_ = -1;
    platform::SpawnedChild child_;
    pid_t pid_ = -1;
    std::string errors_;
};

// Whether the process runs: false once it is gone, and once all its threads have ended while nobody has
// reaped it yet (a process left by a program that was killed goes to whichever process adopts orphans here).
bool process_running(pid_t pid);

}  // namespace zorv::test
