/*
 * Exercises the child-process layer through two entry points: run_child, which runs a ChildSpec to
 * its end and gives back the collected stdout and stderr bytes and the exit code, or an error
 * text, and spawn_child, which gives a handle for kill, exited and pid beside a ChildEvents stream
 * read with next or next_for. Most tests run /bin/sh scripts built by shell, so that one small
 * script can produce the output, signals, timing or descriptor listing a test needs. In the tests
 * that read the whole stream, a Terminated event comes last, after every Stdout and Stderr line,
 * and next then gives nothing.
 */
#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace zorv::platform {
namespace {

using namespace std::chrono_literals;

// The "sh" after the script becomes $0, so the given args land in $1, $2 and so on: shell("x",
// {"a"}) runs /bin/sh -c x sh a, where "a" is $1.
ChildSpec shell(std::string script, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"-c", std::move(script), "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return {.program = "/bin/sh", .args = std::move(argv), .env = {}, .input = {}};
}

// Every event of a child, up to the end of its stream.
std::vector<ChildEvent> all_events(ChildEvents& events) {
    // Calls next until it gives nullopt, so it blocks until the stream ends and suits only
    // children that finish on their own.
    std::vector<ChildEvent> seen;
    while (auto event = events.next()) seen.push_back(std::move(*event));
    return seen;
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchanged) {
    // An empty string, spaces, quotes, a backslash, non-ASCII text and shell metacharacters; each
    // is printed in brackets, so an empty argument shows as [] and any splitting would show as
    // extra lines.
    const std::vector<std::string> args = {"", "two words", "\"quoted\" 'and' \\back", "ærlig 🌙",
                                           "--flag=x;y"};
    auto output = run_child(shell(R"(for a in "$@"; do printf '[%s]\n' "$a"; done)", args));
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, "[]\n[two words]\n[\"quoted\" 'and' \\back]\n[ærlig 🌙]\n[--flag=x;y]\n");
    EXPECT_EQ(output->exit_code, 0);
}

TEST(ChildProcess, OutputEndsWithEveryLineFollowedByOneLineFeed) {
    // Neither printf ends its text with a line feed, yet both expected streams end with one; exit
    // 7 still counts as a run that worked, with the code kept.
    auto output = run_child(shell("printf 'one\\ntwo'; printf 'e1\\ne2' >&2; exit 7"));
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, "one\ntwo\n");
    EXPECT_EQ(output->stderr_bytes, "e1\ne2\n");
    EXPECT_EQ(output->exit_code, 7);
}

// A large output, such as the listing of a big folder, arrives whole, byte for byte, with the other pipe
// read alongside so that neither fills up and stalls the child.
TEST(ChildProcess, LargeOutputsOnBothPipesArriveWhole) {
    // 20000 rounds, each writing a long stdout line and a short stderr line, far beyond what a
    // pipe buffers, so the run only ends if both pipes are drained at once.
    auto output =
        run_child(shell("i=0; while [ $i -lt 20000 ]; do "
                        "echo \"line $i $i $i $i $i $i $i $i $i $i $i $i $i $i $i\"; "
                        "echo \"err $i\" >&2; i=$((i+1)); done; printf end"));
    ASSERT_TRUE(output) << output.error();
    std::string expected_out;
    std::string expected_err;
    for (int i = 0; i < 20000; ++i) {
        std::string n = std::to_string(i);
        expected_out += "line";
        for (int k = 0; k < 15; ++k) expected_out += " " + n;
        expected_out += "\n";
        expected_err += "err " + n + "\n";
    }
    expected_out += "end\n";
    // The size check gives a short message on failure; the EXPECT_TRUE comparisons keep gtest from
    // printing megabytes of text.
    EXPECT_EQ(output->stdout_bytes.size(), expected_out.size());
    EXPECT_TRUE(output->stdout_bytes == expected_out);
    EXPECT_TRUE(output->stderr_bytes == expected_err);
    EXPECT_EQ(output->exit_code, 0);
}

TEST(ChildProcess, ASignalLeavesNoExitCode) {
    // $$ is the shell itself, so the shell dies of SIGKILL after "before" is written, and the
    // missing exit code marks death by a signal.
    auto output = run_child(shell("echo before; kill -KILL $$"));
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, "before\n");
    EXPECT_EQ(output->exit_code, std::nullopt);
}

TEST(ChildProcess, LinesOfEachPipeArriveInOrderAndTheEndComesLast) {
    auto child =
        spawn_child(shell("i=0; while [ $i -lt 2000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done"));
    ASSERT_TRUE(child) << child.error();
    const auto events = all_events(child->events);
    int next_out = 0;
    int next_err = 0;
    // Stops before the last event, the Terminated one; lines of the two pipes may interleave in
    // any way, so only the order within each pipe is checked, through its own counter.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const ChildEvent& event = events[i];
        const bool out = event.kind == ChildEvent::Kind::Stdout;
        const std::string expected =
            out ? "out" + std::to_string(next_out++) : "err" + std::to_string(next_err++);
        EXPECT_EQ(event.data, expected + "\n");
    }
    EXPECT_EQ(next_out, 2000);
    EXPECT_EQ(next_err, 2000);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, ChildEvent::Kind::Terminated);
    EXPECT_EQ(events.back().exit_code, 0);
    EXPECT_TRUE(child->events.finished());
    EXPECT_EQ(child->events.next(), std::nullopt);
}

// The process ends at once, but a program it started still writes to the inherited pipe: that line belongs
// to the stream, and the end comes only after it.
TEST(ChildProcess, TheEndWaitsForBothPipesToClose) {
    // The background subshell inherits both pipes and keeps them open after exit 3, so "late"
    // arrives after the shell has ended but before Terminated.
    auto child = spawn_child(shell("(sleep 0.3; echo late) & echo early; exit 3"));
    ASSERT_TRUE(child) << child.error();
    const auto events = all_events(child->events);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].data, "early\n");
    EXPECT_EQ(events[1].data, "late\n");
    EXPECT_EQ(events[2].kind, ChildEvent::Kind::Terminated);
    EXPECT_EQ(events[2].exit_code, 3);
}

TEST(ChildProcess, StandardInputIsGivenThenClosed) {
    ChildSpec spec{.program = "/bin/cat", .args = {}, .env = {}, .input = "pass word\nline two"};
    auto output = run_child(spec);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, "pass word\nline two\n");

    // A child that never reads a large input must not take this process down with SIGPIPE.
    ChildSpec ignores = shell("exit 0");
    // 4 << 20 is 4 MiB, more than a pipe holds; the child exits without reading, so writing the
    // rest meets a pipe with no reader.
    ignores.input.assign(4 << 20, 'x');
    auto ignored = run_child(ignores);
    ASSERT_TRUE(ignored) << ignored.error();
    EXPECT_EQ(ignored->exit_code, 0);
}

TEST(ChildProcess, EnvironmentChangesApplyToTheChildOnly) {
    // Set in this process so the child inherits them unless spec.env says otherwise; ${VAR-unset}
    // tells an unset variable from an empty one.
    setenv("ZORV_TEST_KEPT", "kept", 1);
    setenv("ZORV_TEST_REMOVED", "removed", 1);
    ChildSpec spec =
        shell("echo \"${ZORV_TEST_KEPT-unset} ${ZORV_TEST_REMOVED-unset} ${ZORV_TEST_SET-unset}\"");
    // A nullopt value removes the variable for the child; the value "a=b c" checks that an equals
    // sign and a space pass through.
    spec.env = {{"ZORV_TEST_REMOVED", std::nullopt}, {"ZORV_TEST_SET", "a=b c"}};
    auto output = run_child(spec);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, "kept unset a=b c\n");
    // The child's changes must not leak into this process's own environment.
    EXPECT_EQ(std::getenv("ZORV_TEST_SET"), nullptr);
}

TEST(ChildProcess, TheChildInheritsNoOtherDescriptor) {
    // $$ is the shell, so this lists the shell's open descriptors, not those of ls.
    auto output = run_child(shell("ls /proc/$$/fd"));
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, "0\n1\n2\n");
}

TEST(ChildProcess, DescriptorsHandedOnArriveInOrderAndAloneBesideTheStandardOnes) {
    const auto folder = std::filesystem::canonical(std::filesystem::temp_directory_path());
    // Opened with O_CLOEXEC so they reach the child only by being handed on; canonical makes the
    // folder path match what readlink prints.
    const int first = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    auto spec = shell("ls /proc/$$/fd; readlink /proc/$$/fd/3 /proc/$$/fd/4");
    // Handed on in this order, so /dev/null becomes descriptor 3 and the folder 4, as the expected
    // readlink output shows.
    spec.descriptors = {second, first};
    auto output = run_child(spec);
    ::close(first);
    ::close(second);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, "0\n1\n2\n3\n4\n/dev/null\n" + folder.string() + "\n");
}

TEST(ChildProcess, AMissingProgramIsAStartError) {
    // The error must name the path and carry the system's text for a missing file.
    auto child = spawn_child({.program = "/nonexistent/rclone", .args = {}, .env = {}, .input = {}});
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().find("/nonexistent/rclone"), std::string::npos) << child.error();
    EXPECT_NE(child.error().find("No such file or directory"), std::string::npos) << child.error();
}

// A C string ends at its first NUL: passed on, "Sync\0x" would reach the child as "Sync", a text no check
// before it ever saw. Such a child is never started.
TEST(ChildProcess, ATextHoldingANulStartsNothing) {
    // Unique per process; the file appearing would prove a child ran despite the NUL.
    const std::string marker = ::testing::TempDir() + "zorv-nul-" + std::to_string(::getpid());
    const std::string nul("x\0y", 3);
    std::vector<std::pair<ChildSpec, std::string>> cases;
    // The numbers count the args after the program from 1: -c is 1, the script 2 and "sh" 3, so
    // the marker is 4 and the NUL text 5.
    cases.emplace_back(shell("touch \"$1\"", {marker, nul}), "argument 5 holds a NUL character");
    cases.emplace_back(shell("touch \"$1\"", {marker + nul}), "argument 4 holds a NUL character");
    ChildSpec in_env = shell("touch \"$1\"", {marker});
    in_env.env = {{"ZORV_TEST_VALUE", nul}};
    cases.emplace_back(in_env, "the environment variable ZORV_TEST_VALUE holds a NUL character");
    in_env.env = {{"ZORV_TEST" + nul, "v"}};
    cases.emplace_back(in_env, "the name of an environment variable holds a NUL character");
    ChildSpec in_program = shell("touch \"$1\"", {marker});
    in_program.program = "/bin/sh" + nul;
    cases.emplace_back(in_program, "the program's path holds a NUL character");

    for (const auto& [spec, cause] : cases) {
        auto child = spawn_child(spec);
        ASSERT_FALSE(child) << cause;
        EXPECT_NE(child.error().find(cause), std::string::npos) << child.error();
        EXPECT_FALSE(std::filesystem::exists(marker)) << cause;
    }
    // The same child without the NUL does create the marker, so its absence above came from the
    // refusal and not from a broken script.
    ASSERT_TRUE(run_child(shell("touch \"$1\"", {marker}))) << "the same child without the NUL starts";
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
}

TEST(ChildProcess, KillEndsTheProcessAndItsStream) {
    auto child = spawn_child({.program = "/bin/sleep", .args = {"30"}, .env = {}, .input = {}});
    ASSERT_TRUE(child) << child.error();
    EXPECT_FALSE(child->handle.exited());
    // exited is true straight after, so kill returns only once the process has ended.
    ASSERT_TRUE(child->handle.kill());
    EXPECT_TRUE(child->handle.exited());
    const auto events = all_events(child->events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, ChildEvent::Kind::Terminated);
    EXPECT_EQ(events[0].exit_code, std::nullopt);
    // Ending it again, or ending a process that is gone, succeeds without a signal to anyone.
    EXPECT_TRUE(child->handle.kill());
}

TEST(ChildProcess, KillFallsBackToSigkillAfterTheGraceTime) {
    // With SIGTERM ignored, even by the exec'd sleep, only the fallback SIGKILL ends it; waiting
    // for "ready" makes sure the trap is set before kill starts.
    auto child = spawn_child(shell("trap '' TERM; echo ready; exec sleep 30"));
    ASSERT_TRUE(child) << child.error();
    ASSERT_EQ(child->events.next()->data, "ready\n");
    ASSERT_TRUE(child->handle.kill(200ms));
    const auto events = all_events(child->events);
    EXPECT_EQ(events.back().kind, ChildEvent::Kind::Terminated);
    EXPECT_EQ(events.back().exit_code, std::nullopt);
}

TEST(ChildProcess, DroppingTheHandleLeavesTheProcessRunning) {
    pid_t pid = 0;
    {
        // The handle and stream are destroyed at the end of this block; kill with signal 0 then
        // only checks that the pid still exists.
        auto child = spawn_child({.program = "/bin/sleep", .args = {"30"}, .env = {}, .input = {}});
        ASSERT_TRUE(child) << child.error();
        pid = child->handle.pid();
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
}

TEST(ChildProcess, NextForGivesNothingUntilAnEventArrives) {
    auto child = spawn_child(shell("sleep 0.5; echo done"));
    ASSERT_TRUE(child) << child.error();
    // The script sleeps 0.5 s first, so a 10 ms wait times out with nothing while the stream stays
    // open.
    EXPECT_EQ(child->events.next_for(10ms), std::nullopt);
    EXPECT_FALSE(child->events.finished());
    auto event = child->events.next_for(10s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data, "done\n");
}

}  // namespace
}  // namespace zorv::platform
