// What answering a page request from the embedded assets costs: the lookup, and the decompression that
// every request pays again.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "config/assets.hpp"

namespace {

// The table is built once, on the first call, and kept in a function-local static, so the
// benchmarks time serving and lookup rather than building the table.
const zorv::config::AssetTable& pages() {
    static const zorv::config::AssetTable table = zorv::config::embedded_page_assets();
    return table;
}

void BM_ServeStartPage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zorv::config::serve_asset(pages(), "/"));
}
BENCHMARK(BM_ServeStartPage);

void BM_ServeLargestScript(benchmark::State& state) {
    const auto entries = pages().entries();
    // The entry with the largest compressed body is picked, so this case shows the worst
    // per-request cost of decompressing.
    const auto largest =
        std::ranges::max_element(entries, {}, [](const auto& entry) { return entry.brotli.size(); });
    const std::string key(largest->key);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto served = zorv::config::serve_asset(pages(), key);
        // The served size is recorded on every pass, so the byte rate counts the bytes each
        // request hands out, not the compressed size.
        bytes = served->bytes.size();
        benchmark::DoNotOptimize(served);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(key);
}
BENCHMARK(BM_ServeLargestScript);

void BM_LookupMiss(benchmark::State& state) {
    // A key that is not in the table, to time the lookup on its own.
    for (auto _ : state) benchmark::DoNotOptimize(pages().get("/_app/immutable/chunks/missing.js"));
}
BENCHMARK(BM_LookupMiss);

}  // namespace

BENCHMARK_MAIN();
