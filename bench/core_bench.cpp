// What the dispatcher adds to a call, inline and as a task, and what reading the history costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/store.hpp"

namespace {

class NullEmitter final : public zorv::Emitter {
  public:
    void emit(std::string_view, const zorv::Json&) override {}
};

void BM_InlinePing(benchmark::State& state) {
    NullEmitter emitter;
    zorv::TaskRuntime runtime(1);
    zorv::App app(emitter, runtime);
    zorv::Dispatcher dispatcher(zorv::core_commands(), app);
    const zorv::Json payload = zorv::Json::object();
    for (auto _ : state) {
        zorv::Result<zorv::Json> answer;
        zorv::Reply reply([&](zorv::Result<zorv::Json> r) { answer = std::move(r); });
        dispatcher.dispatch("ping", payload, reply);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_InlinePing);

void BM_TaskRoundTrip(benchmark::State& state) {
    NullEmitter emitter;
    zorv::TaskRuntime runtime;
    zorv::App app(emitter, runtime);
    std::vector<zorv::Command> table;
    table.push_back({"task_ping", zorv::Runs::Task, {}, [](const zorv::Args&) -> zorv::Result<zorv::Json> {
                         return zorv::Json("pong");
                     }});
    zorv::Dispatcher dispatcher(std::move(table), app);
    const zorv::Json payload = zorv::Json::object();
    for (auto _ : state) {
        std::promise<zorv::Result<zorv::Json>> answered;
        auto answer = answered.get_future();
        zorv::Reply reply([&](zorv::Result<zorv::Json> r) { answered.set_value(std::move(r)); });
        dispatcher.dispatch("task_ping", payload, reply);
        benchmark::DoNotOptimize(answer.get());
    }
}
BENCHMARK(BM_TaskRoundTrip)->UseRealTime();

void BM_GetActivity100(benchmark::State& state) {
    char pattern[] = "/tmp/zorv-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    setenv("APPDATA", dir.c_str(), 1);
    for (int i = 0; i < 100; ++i) zorv::log_activity("opplasting", "fil-" + std::to_string(i), "", true);
    NullEmitter emitter;
    zorv::TaskRuntime runtime(1);
    zorv::App app(emitter, runtime);
    zorv::Dispatcher dispatcher(zorv::core_commands(), app);
    for (auto _ : state) {
        zorv::Result<zorv::Json> answer;
        zorv::Reply reply([&](zorv::Result<zorv::Json> r) { answer = std::move(r); });
        dispatcher.dispatch("get_activity", zorv::Json::object(), reply);
        if (!answer || answer->size() != 100) state.SkipWithError("history not read");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GetActivity100);

}  // namespace

BENCHMARK_MAIN();
