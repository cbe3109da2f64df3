// What the pages' event path costs the main thread: a worker emits mirror-log lines as fast as it can, and
// one turn of the main loop hands them to a page. `main_ms` is that turn's time per 100,000 lines; the page
// side is measured in the real web view by bench/views_bench.py.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include "config/permissions.hpp"
#include "shell/bridge.hpp"

namespace {

using namespace zorv;
using namespace zorv::shell;

void BM_MirrorLinesToAPage(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    std::deque<std::function<void()>> loop;
    std::size_t messages = 0;
    Bridge bridge([&](std::function<void()> work) { loop.push_back(std::move(work)); },
                  [&](std::string_view, std::string, std::function<void()> received) {
                      ++messages;
                      received();
                  });
    const config::PermissionTable permissions = config::window_permissions();
    bridge.set_permissions(permissions);
    bridge.handle(PageCall{"main", config::Origin::Local, "plugin:event|listen",
                           Json{{"event", "mirror-log"}, {"handler", 5}}},
                  [](const Result<Json>&) {});
    auto run_loop = [&] {
        while (!loop.empty()) {
            auto work = std::move(loop.front());
            loop.pop_front();
            work();
        }
    };
    run_loop();

    double main_ms = 0;
    for (auto _ : state) {
        std::thread worker([&] {
            char line[128];
            for (int i = 0; i < lines; ++i) {
                std::snprintf(line, sizeof line,
                              "2026/01/05 12:00:00 INFO  : prosjekt/mappe-%03d/fil-%06d.txt: Copied (new)",
                              i % 997, i);
                bridge.emit("mirror-log", Json(line));
            }
        });
        worker.join();
        const auto started = std::chrono::steady_clock::now();
        run_loop();
        main_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["main_ms"] = benchmark::Counter(main_ms / static_cast<double>(state.iterations()));
    state.counters["messages"] =
        benchmark::Counter(static_cast<double>(messages) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_MirrorLinesToAPage)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
