#include "support/sftp_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/scratch.hpp"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

// The state letter of /proc/PID/stat ('T' stopped, 'S' sleeping …); none when there is no such process.
std::optional<char> process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    return line[close + 2];
}

// A process started on exactly `pid` (the kernel hands out the pid after the one in ns_last_pid), as any
// process of a busy machine may get the pid of one that has ended; none when another process took it first.
std::optional<platform::ChildHandle> sleeper_on(pid_t pid) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        {
            std::ofstream last("/proc/sys/kernel/ns_last_pid");
            last << pid - 1;
            if (!last.flush()) return std::nullopt;
        }
        auto child = platform::spawn_child({.program = "/bin/sleep", .args = {"60"}, .env = {}, .input = {}});
        if (!child) return std::nullopt;
        if (child->handle.pid() == pid) return child->handle;
        (void)child->handle.kill();
    }
    return std::nullopt;
}

// Once a server has crashed, its pid is free for any other process: neither a thaw nor the end of the
// server may signal the process that has it now (here a process stopped as another test freezes its
// server; a stray SIGCONT would let that server answer again).
TEST(SftpServerSignals, ACrashedServerLeavesTheProcessThatGetsItsPidAlone) {
    ScratchDir scratch;
    std::optional<SftpServer> server(std::in_place, scratch / "storage");
    const platform::ChildHandle handle = server->process();
    const pid_t pid = handle.pid();
    server->crash();
    for (int waited = 0; waited < 500 && !handle.exited(); ++waited) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(handle.exited());

    auto other = sleeper_on(pid);
    if (!other) GTEST_SKIP() << "pid " << pid << " could not be handed to another process here";
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    for (int waited = 0; waited < 500 && process_state(pid) != 'T'; ++waited)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(process_state(pid), 'T');

    server->thaw();
    server.reset();
    std::this_thread::sleep_for(100ms);  // a signal sent is delivered long before this
    EXPECT_EQ(process_state(pid), 'T') << "the other process was signalled";
    ::kill(pid, SIGCONT);
    (void)other->kill();
}

}  // namespace
}  // namespace zorv::test
