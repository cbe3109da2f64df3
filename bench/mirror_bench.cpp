// The mirror's own cost over rclone's, and how fast rclone's output reaches the pages as events.
//
//  - BM_MirrorAgainstBareSync: the same tree synced into a real SFTP server (loopback) by run_mirror and by a
//    bare `rclone sync` with the same flags and the same environment, alternately in one run; the counter
//    `ratio` is the mirror's total time over rclone's, `median_ratio` the middle one of the pairs.
//  - BM_NameLookAgainstRcloneWalk: what a run's look through its source for names that cannot land as they
//  are
//    costs (refused_names_below, a tree of N files in 100 folders) beside rclone's own walk of that source
//    (`rclone lsf -R`, what its sync reads of the local side), alternately in one run; `ratio` is the look's
//    time over rclone's.
//  - BM_MirrorLogLines: a stand-in rclone prints 200,000 output lines as fast as it can; `items_per_second`
//    is the lines delivered as "mirror-log" events, `max_gap_ms` the longest wait between two of them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/rclone.hpp"
#include "core/runtime.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "platform/child_process.hpp"
#include "storage/local_names.hpp"
#include "storage/mirror.hpp"
#include "support/memory_credentials.hpp"
#include "support/scratch.hpp"
#include "support/sftp_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class CountingEmitter final : public zorv::Emitter {
  public:
    void emit(std::string_view event, const zorv::Json&) override {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        if (event == "mirror-log") {
            ++lines;
            if (last_ != Clock::time_point{}) max_gap = std::max(max_gap, now - last_);
            last_ = now;
        }
    }

    std::uint64_t lines = 0;
    Clock::duration max_gap{};

  private:
    std::mutex mutex_;
    Clock::time_point last_{};
};

void make_tree(const std::filesystem::path& root, int folders, int files_per_folder, std::size_t size) {
    const std::string content(size, 'x');
    for (int f = 0; f < folders; ++f) {
        for (int i = 0; i < files_per_folder; ++i) {
            zorv::test::write_file(
                root / ("mappe-" + std::to_string(f)) / ("fil-" + std::to_string(i) + ".txt"), content);
        }
    }
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_MirrorAgainstBareSync(benchmark::State& state) {
    zorv::test::ScratchDir scratch;
    zorv::test::ScopedEnv appdata("APPDATA", (scratch / "appdata").string());
    zorv::test::ScopedEnv computer("COMPUTERNAME", "BENK");
    zorv::test::MemoryCredentials credentials;
    zorv::test::SftpServer server(scratch / "storage");
    zorv::test::store_session_for(server);
    const auto source = scratch / "prosjekt";
    make_tree(source, 10, static_cast<int>(state.range(0)) / 10, 8 * 1024);
    if (!zorv::store_settings(source.string(), {"node_modules/**"})) state.SkipWithError("settings");

    CountingEmitter emitter;
    zorv::TaskRuntime runtime(2);
    zorv::App app(emitter, runtime);
    zorv::manage_app_state(app);
    const auto target = server.root() / "Sync" / "BENK" / "prosjekt";
    auto remote = zorv::require_remote(*zorv::RemotePath::parse("Sync/BENK/prosjekt"));
    auto bare = zorv::rclone_command("sync", {source.string(), remote.value_or(""), "--exclude",
                                              "node_modules/**", "--stats", "1s", "--stats-one-line", "-v"});
    if (!remote || !bare) state.SkipWithError("no rclone command");

    double mirror_seconds = 0;
    double bare_seconds = 0;
    const auto time_bare = [&] {
        std::filesystem::remove_all(target);
        const auto start = Clock::now();
        auto run = zorv::platform::run_child(*bare);
        bare_seconds += seconds_since(start);
        if (!run || run->exit_code != 0) state.SkipWithError("bare rclone sync failed");
    };
    const auto time_mirror = [&] {
        std::filesystem::remove_all(target);
        const auto start = Clock::now();
        auto code = zorv::run_mirror(app, false);
        mirror_seconds += seconds_since(start);
        if (!code || *code != 0) state.SkipWithError("mirror failed");
    };
    std::vector<double> ratios;
    bool bare_first = true;
    for (auto _ : state) {
        const double mirror_before = mirror_seconds;
        const double bare_before = bare_seconds;
        // Taking turns at going first keeps a warmer second run from favouring either.
        if (bare_first) {
            time_bare();
            time_mirror();
        } else {
            time_mirror();
            time_bare();
        }
        bare_first = !bare_first;
        ratios.push_back((mirror_seconds - mirror_before) / (bare_seconds - bare_before));
    }
    std::sort(ratios.begin(), ratios.end());
    const auto runs = static_cast<double>(state.iterations());
    state.counters["mirror_s"] = mirror_seconds / runs;
    state.counters["bare_s"] = bare_seconds / runs;
    state.counters["ratio"] = mirror_seconds / bare_seconds;
    // Each pair's ratio, the middle one: the server's and the disk's hiccups land in the tails.
    state.counters["median_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_MirrorAgainstBareSync)->Arg(200)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NameLookAgainstRcloneWalk(benchmark::State& state) {
    zorv::test::ScratchDir scratch;
    zorv::test::ScopedEnv appdata("APPDATA", (scratch / "appdata").string());
    const auto source = scratch / "prosjekt";
    make_tree(source, 100, static_cast<int>(state.range(0)) / 100, 0);
    auto walk = zorv::rclone_command("lsf", {source.string(), "-R"});
    if (!walk) state.SkipWithError("no rclone command");

    double look_seconds = 0;
    double walk_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto refused = zorv::refused_names_below(source);
        look_seconds += seconds_since(start);
        if (!refused.empty()) state.SkipWithError("the tree holds odd names");
        start = Clock::now();
        auto run = zorv::platform::run_child(*walk);
        walk_seconds += seconds_since(start);
        if (!run || run->exit_code != 0) state.SkipWithError("rclone lsf failed");
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["look_ms"] = 1000 * look_seconds / runs;
    state.counters["rclone_walk_ms"] = 1000 * walk_seconds / runs;
    state.counters["ratio"] = look_seconds / walk_seconds;
}
BENCHMARK(BM_NameLookAgainstRcloneWalk)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MirrorLogLines(benchmark::State& state) {
    zorv::test::ScratchDir scratch;
    zorv::test::ScopedEnv appdata("APPDATA", (scratch / "appdata").string());
    zorv::test::MemoryCredentials credentials;
    const auto lines = state.range(0);
    zorv::test::write_file(
        scratch / "bin" / "rclone",
        "#!/bin/sh\nexec awk 'BEGIN { for (i = 0; i < " + std::to_string(lines) +
            "; i++) printf \"2024/05/01 12:00:00 INFO  : mappe/fil-%d.txt: Copied (new)\\n\", i }'\n");
    std::filesystem::permissions(scratch / "bin" / "rclone", std::filesystem::perms::owner_all);
    zorv::test::ScopedEnv rclone_dir("ZORV_RCLONE_DIR", (scratch / "bin").string());
    zorv::StoredSession session{
        "a", "r", {1, "kari", std::nullopt, "medlem", false, ":sftp,host=h,user=u,pass=p:"}};
    if (!zorv::save_session(session) || !zorv::store_settings((scratch / "kilde").string(), {}))
        state.SkipWithError("setup");

    CountingEmitter emitter;
    zorv::TaskRuntime runtime(2);
    zorv::App app(emitter, runtime);
    zorv::manage_app_state(app);
    for (auto _ : state) {
        auto code = zorv::run_mirror(app, false);
        if (!code || *code != 0) state.SkipWithError("mirror failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(emitter.lines));
    state.counters["max_gap_ms"] = std::chrono::duration<double, std::milli>(emitter.max_gap).count();
}
BENCHMARK(BM_MirrorLogLines)->Arg(200'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
