// What a folder listing costs: list_remote of a folder of 10,000 entries on a real SFTP server (rclone serve
// sftp on loopback), set against the bare rclone lsjson of the same folder timed in the same iterations; and
// the in-process part alone (reading rclone's JSON, making the entries, sorting them) on that output.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "core/rclone.hpp"
#include "core/session.hpp"
#include "storage/listing.hpp"
#include "support/memory_credentials.hpp"
#include "support/scratch.hpp"
#include "support/sftp_server.hpp"

namespace {

constexpr int kEntries = 10'000;

// A signed-in session on a real SFTP server whose folder "big" holds kEntries items: a mix of files and
// folders, upper and lower case, Norwegian letters, names that tie once lower-cased.
struct BigFolder {
    zorv::test::ScratchDir scratch;
    zorv::test::ScopedEnv appdata{"APPDATA", (scratch / "appdata").string()};
    zorv::test::MemoryCredentials credentials;
    std::unique_ptr<zorv::test::SftpServer> server;
    std::string lsjson_output;

    BigFolder() {
        const std::filesystem::path big = scratch / "storage" / "big";
        std::filesystem::create_directories(big);
        const char* stems[] = {"IMG_", "img_", "Dokument ", "ærlig-", "Øvelse ", "åker_", "Zebra", "a"};
        for (int i = 0; i < kEntries; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s%05d%s", stems[i % 8], i / 2, i % 20 == 0 ? "" : ".jpg");
            if (i % 20 == 0) {
                std::filesystem::create_directories(big / name);
            } else {
                zorv::test::write_file(big / name, "x");
            }
        }
        server = std::make_unique<zorv::test::SftpServer>(scratch / "storage");
        zorv::test::store_session_for(*server);
        auto output = zorv::run_rclone("lsjson", {*zorv::require_remote(*zorv::RemotePath::parse("big"))});
        if (output) lsjson_output = std::move(*output);
    }
};

BigFolder& big_folder() {
    static BigFolder folder;
    return folder;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times both, alternating which goes first; the iteration's time is list_remote's.
void BM_ListRemoteAgainstBareLsjson(benchmark::State& state) {
    BigFolder& folder = big_folder();
    auto bare = zorv::rclone_command("lsjson", {*zorv::require_remote(*zorv::RemotePath::parse("big"))});
    if (!bare || folder.lsjson_output.empty()) return state.SkipWithError("no listing");
    double bare_total = 0;
    double list_total = 0;
    bool bare_first = true;
    for (auto _ : state) {
        double bare_seconds = 0;
        double list_seconds = 0;
        for (int round = 0; round < 2; ++round) {
            const auto start = std::chrono::steady_clock::now();
            if ((round == 0) == bare_first) {
                auto output = zorv::platform::run_child(*bare);
                if (!output || output->exit_code != 0) return state.SkipWithError("bare lsjson failed");
                bare_seconds = seconds_since(start);
            } else {
                auto entries = zorv::list_remote("big");
                if (!entries || entries->size() != kEntries) return state.SkipWithError("list_remote failed");
                list_seconds = seconds_since(start);
            }
        }
        bare_first = !bare_first;
        bare_total += bare_seconds;
        list_total += list_seconds;
        state.SetIterationTime(list_seconds);
    }
    state.counters["bare_lsjson_ms"] = benchmark::Counter(bare_total * 1000 / state.iterations());
    state.counters["list_remote_ms"] = benchmark::Counter(list_total * 1000 / state.iterations());
    state.counters["ratio"] = benchmark::Counter(list_total / bare_total);
}
BENCHMARK(BM_ListRemoteAgainstBareLsjson)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReadAndSortListing(benchmark::State& state) {
    const std::string& output = big_folder().lsjson_output;
    for (auto _ : state) {
        auto items = zorv::parse_lsjson(output);
        if (!items) return state.SkipWithError("unreadable listing");
        auto entries = zorv::to_remote_entries(std::move(*items), "big");
        zorv::sort_remote_entries(entries);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_ReadAndSortListing)->Unit(benchmark::kMillisecond);

// The two halves of the in-process part.
void BM_ReadListing(benchmark::State& state) {
    const std::string& output = big_folder().lsjson_output;
    for (auto _ : state) benchmark::DoNotOptimize(zorv::parse_lsjson(output));
}
BENCHMARK(BM_ReadListing)->Unit(benchmark::kMillisecond);

void BM_SortListing(benchmark::State& state) {
    auto items = zorv::parse_lsjson(big_folder().lsjson_output);
    if (!items) return state.SkipWithError("unreadable listing");
    const auto unsorted = zorv::to_remote_entries(std::move(*items), "big");
    for (auto _ : state) {
        state.PauseTiming();
        auto entries = unsorted;
        state.ResumeTiming();
        zorv::sort_remote_entries(entries);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_SortListing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
