// What the safe transfers cost over a bare rclone copy: every upload and download goes under a temporary
// name and is renamed into place when whole (an extra rclone run on the server side, a local rename on this
// side), where a bare `rclone copy` writes the real name directly.
//
//  - BM_UploadAgainstBareCopy/0: one 64 MiB file; /1: a folder of 200 files of 8 KiB in 10 subfolders.
//    upload_files and a bare `rclone copy` (same environment) into an emptied target, taking turns.
//  - BM_DownloadAgainstBareCopyto: one 64 MiB file, download_file and a bare `rclone copyto`.
//  - BM_ReplaceAgainstBareCopy: a 256 KiB file uploaded over an existing one, so the fixed steps show: /0 by
//    upload_files (the old version moved aside with --backup-dir, removed once the new one stands), /1 by the
//    unsafe delete-then-rename it replaced (copyto + moveto), /2 by --suffix instead of --backup-dir
//    (copyto + moveto --suffix + deletefile), /3 upload_files onto a new name; each against a bare
//    `rclone copy` writing over the real name in place.
// The counters: the mean seconds of each, `ratio` the totals' quotient and `median_ratio` the middle one of
// the pairs. ZORV_TEST_SFTP_SERVER=openssh or =proftpd runs them against OpenSSH's sshd or proftpd's mod_sftp
// instead of rclone serve sftp.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "core/session.hpp"
#include "platform/child_process.hpp"
#include "storage/transfers.hpp"
#include "support/memory_credentials.hpp"
#include "support/scratch.hpp"
#include "support/sftp_server.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void big_file(const fs::path& file, std::uintmax_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7919 % 251);
    for (std::uintmax_t written = 0; written < size; written += block.size()) out << block;
}

void small_tree(const fs::path& root) {
    const std::string content(8 * 1024, 'x');
    for (int f = 0; f < 10; ++f) {
        for (int i = 0; i < 20; ++i)
            zorv::test::write_file(root / ("mappe-" + std::to_string(f)) / ("fil-" + std::to_string(i)),
                                   content);
    }
}

// Times `ours` against `bare`, taking turns at going first; `reset` runs before each timed call.
void compare(benchmark::State& state, const std::function<void()>& reset, const std::function<bool()>& ours,
             const std::function<bool()>& bare) {
    double ours_seconds = 0;
    double bare_seconds = 0;
    const auto timed = [&](const std::function<bool()>& run, double& total) {
        reset();
        const auto start = Clock::now();
        if (!run()) state.SkipWithError("a transfer failed");
        total += std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<double> ratios;
    bool bare_first = true;
    for (auto _ : state) {
        const double ours_before = ours_seconds;
        const double bare_before = bare_seconds;
        if (bare_first) {
            timed(bare, bare_seconds);
            timed(ours, ours_seconds);
        } else {
            timed(ours, ours_seconds);
            timed(bare, bare_seconds);
        }
        bare_first = !bare_first;
        ratios.push_back((ours_seconds - ours_before) / (bare_seconds - bare_before));
    }
    std::sort(ratios.begin(), ratios.end());
    const auto runs = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours_seconds / runs;
    state.counters["bare_s"] = bare_seconds / runs;
    state.counters["ratio"] = ours_seconds / bare_seconds;
    state.counters["median_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

// A data folder of its own, an in-memory keyring, and a real SFTP server signed in to.
struct SignedInStorage {
    zorv::test::ScratchDir scratch;
    zorv::test::ScopedEnv appdata{"APPDATA", (scratch / "appdata").string()};
    zorv::test::MemoryCredentials credentials;
    zorv::test::SftpServer server{scratch / "storage"};
    SignedInStorage() { zorv::test::store_session_for(server); }
};

bool run_bare(const std::string& subcommand, std::vector<std::string> args) {
    auto command = zorv::rclone_command(subcommand, std::move(args));
    if (!command) return false;
    auto run = zorv::platform::run_child(*command);
    return run && run->exit_code == 0;
}

void BM_UploadAgainstBareCopy(benchmark::State& state) {
    SignedInStorage storage;
    const auto& scratch = storage.scratch;
    const auto& server = storage.server;

    const bool folder = state.range(0) == 1;
    const fs::path local = folder ? scratch / "ferie" : scratch / "big.bin";
    if (folder) {
        small_tree(local);
    } else {
        big_file(local, 64u << 20);
    }
    const std::string target_path = folder ? "docs/ferie" : "docs";
    auto target = zorv::require_remote(*zorv::RemotePath::parse(target_path));
    if (!target) return state.SkipWithError("no session");

    compare(
        state, [&] { fs::remove_all(server.root() / "docs"); },
        [&] { return zorv::upload_files({local.string()}, "docs").has_value(); },
        [&] {
            return run_bare("copy", {local.string(), *target});
        });
}
BENCHMARK(BM_UploadAgainstBareCopy)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReplaceAgainstBareCopy(benchmark::State& state) {
    SignedInStorage storage;
    const auto& scratch = storage.scratch;
    const auto& server = storage.server;
    const fs::path local = scratch / "note.bin";
    big_file(local, 256u << 10);
    const auto remote = [](std::string_view path) {
        return *zorv::require_remote(*zorv::RemotePath::parse(path));
    };
    const std::string docs = remote("docs");
    const fs::path stored = server.root() / "docs" / "note.bin";

    std::function<bool()> ours;
    switch (state.range(0)) {
        case 0:
        case 3:
            ours = [&] { return zorv::upload_files({local.string()}, "docs").has_value(); };
            break;
        case 1:
            ours = [&] {
                return run_bare("copyto", {local.string(), remote("docs/.zorv-0000000000000001.part")}) &&
                       run_bare("moveto",
                                {remote("docs/.zorv-0000000000000001.part"), remote("docs/note.bin")});
            };
            break;
        default:
            ours = [&] {
                return run_bare("copyto", {local.string(), remote("docs/.zorv-0000000000000001.part")}) &&
                       run_bare("moveto",
                                {remote("docs/.zorv-0000000000000001.part"), remote("docs/note.bin"),
                                 "--suffix", ".zorv-0000000000000001.old", "-I"}) &&
                       run_bare("deletefile", {remote("docs/note.bin.zorv-0000000000000001.old")});
            };
            break;
    }
    const bool replace = state.range(0) != 3;
    compare(
        state,
        [&] {
            fs::remove_all(server.root() / "docs");
            if (replace) zorv::test::write_file(stored, "the old version");
        },
        ours,
        [&] {
            return run_bare("copy", {local.string(), docs});
        });
}
BENCHMARK(BM_ReplaceAgainstBareCopy)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DownloadAgainstBareCopyto(benchmark::State& state) {
    SignedInStorage storage;
    const auto& scratch = storage.scratch;
    const auto& server = storage.server;
    big_file(server.root() / "big.bin", 64u << 20);
    auto remote = zorv::require_remote(*zorv::RemotePath::parse("big.bin"));
    if (!remote) return state.SkipWithError("no session");
    const fs::path dest = scratch / "down" / "big.bin";
    fs::create_directories(dest.parent_path());

    compare(
        state, [&] { fs::remove(dest); },
        [&] { return zorv::download_file("big.bin", dest.string()).has_value(); },
        [&] {
            return run_bare("copyto", {*remote, dest.string()});
        });
}
BENCHMARK(BM_DownloadAgainstBareCopyto)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
